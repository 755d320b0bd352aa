/*
 * Fetches one experiment from the service and prints it as a short screen. The organization comes
 * from the arguments or the detected project, the reply is styled into a buffer, and the buffer
 * goes to the terminal in a single write, so an error on the way leaves no partial screen.
 */
#include <fmt/format.h>

#include "commands/experiments/experiments.hpp"
#include "commands/service_commands.hpp"
#include "errors/app_error.hpp"
#include "output/color.hpp"
#include "output/output_buffer.hpp"
#include "output/terminal_text.hpp"
#include "services/client/api_client.hpp"
#include "services/client/api_url.hpp"
#include "types/api/experiment.hpp"

namespace vantrel::commands::experiments {
namespace {

// An unknown status, or one the service adds later, gets the default style and is still shown.
output::Style status_style(std::string_view status) {
  if (status == "draft") return {.color = output::Color::Yellow};
  if (status == "running") return {.color = output::Color::Green};
  if (status == "deployed") return {.color = output::Color::Green, .bold = true};
  if (status == "archived") return {.dimmed = true};
  if (status == "completed") return {.color = output::Color::Cyan};
  return {};
}

}  // namespace

void run_show(const ExperimentsShow& args, CommandContext& context) {
  const ServiceConnection service = signed_in_connection(context);
  // The project is detected only when no organization was given, so with `--org` the command does
  // not depend on detection.
  const std::string org = args.org ? *args.org : detected_project().org;
  const types::api::Experiment experiment =
      service.client->get<types::api::ExperimentResponse>(services::api_path({org, "experiments", args.slug}))
          .experiment;

  auto shown = [](std::string_view text) { return output::without_control_characters(text); };
  const output::Style cyan{.color = output::Color::Cyan};
  output::OutputBuffer screen{.indent = 0, .level = 1};
  screen.blank();
  screen.line(output::paint(shown(experiment.slug), {.bold = true}));
  screen.blank();
  // The raw status picks the style, since it is compared with exact words; only the cleaned text
  // is printed.
  screen.field("status", output::paint(shown(experiment.status), status_style(experiment.status)));
  screen.field("agent", shown(experiment.agent_name));
  if (experiment.created_at) screen.field("started", utc_date(*experiment.created_at));
  screen.blank();
  if (experiment.session_counts) {
    const auto& counts = *experiment.session_counts;
    screen.line(output::paint("Sessions:", {.bold = true}));
    screen.line(fmt::format("  {} control   {} variant   {} total", output::paint(std::to_string(counts.control), cyan),
                            output::paint(std::to_string(counts.variant), cyan),
                            output::paint(std::to_string(counts.total), cyan)));
    // Three cases: true, false and not stated. An empty optional equals neither value, so a reply
    // without the field prints neither line.
    if (experiment.sufficient_data == true) {
      screen.line(
          fmt::format("  {} sufficient data for analysis", output::paint("\u2713", {.color = output::Color::Green})));
    } else if (experiment.sufficient_data == false) {
      screen.line(fmt::format("  {} more sessions needed", output::paint("\u26a0", {.color = output::Color::Yellow})));
    }
    screen.blank();
  }
  screen.line(fmt::format("View metrics: {}",
                          output::paint(fmt::format("vantrel experiments metrics {}", shown(experiment.slug)), cyan)));
  if (std::error_code error = context.terminal.out(screen.text())) throw AppError::io(error);
}

}  // namespace vantrel::commands::experiments
