/*
 * Prints one playbook subscription in full. run signs in, picks the organization, fetches the
 * subscription by its id and collects the whole text before a single print. No error is caught
 * here, so a failed lookup ends the command with nothing printed, whereas the list command still
 * shows its stacks.
 */
#include <fmt/format.h>

#include <map>

#include "commands/command_output.hpp"
#include "commands/playbooks/common.hpp"
#include "commands/playbooks/playbooks.hpp"
#include "config/service_settings.hpp"
#include "services/client/playbook_endpoints.hpp"
#include "text/upper_first.hpp"

namespace vantrel::commands::playbooks::show {
namespace {

using output::Color;
using output::Style;
using types::api::PlaybookConventionSummary;

using namespace output::styles;

// The conventions by category, the categories in byte order (so the output is the same every
// time), the conventions of one category in the answer's order.
std::string convention_lines(const output::Terminal& terminal,
                             const std::vector<PlaybookConventionSummary>& conventions) {
  // The groups hold pointers into the caller's vector to avoid copying the conventions; they stay
  // valid because that vector outlives this call and is not changed during it.
  std::map<std::string, std::vector<const PlaybookConventionSummary*>> groups;
  for (const PlaybookConventionSummary& convention : conventions) groups[convention.category].push_back(&convention);
  std::string text;
  const std::string arrow = terminal.paint("→", kDimmed);
  for (const auto& [category, members] : groups) {
    // The capital is for the heading only; grouping and order use the category as the service sent
    // it.
    text += "\n  " + shown(text::upper_first(category)) + "\n";
    for (const PlaybookConventionSummary* convention : members) {
      text += fmt::format("    {} {}: {}\n", arrow, shown(convention->key),
                          terminal.paint(shown(convention->value), Style{.color = Color::Green}));
      if (convention->description) text += "      " + terminal.paint(shown(*convention->description), kDimmed) + "\n";
    }
  }
  return text;
}

}  // namespace

void run(const PlaybooksShow& args, CommandContext& context) {
  output::Terminal& terminal = context.terminal;
  const ServiceConnection service = signed_in_connection(context);
  // The detected name goes into the request as it is, without the resolving request that the list
  // command makes.
  const std::string org = organization_or_detected(args.org);
  const types::api::PlaybookSubscription subscription =
      services::get_playbook_subscription(*service.client, org, args.id).data;
  const types::api::PlaybookSummary& playbook = subscription.playbook;

  std::string text =
      terminal.paint(shown(types::api::playbook_title(playbook)), Style{.color = Color::Cyan, .bold = true}) + "\n\n";
  text += fmt::format("{} {}\n", terminal.paint("Status:", kDimmed),
                      subscription.active ? terminal.paint("active", Style{.color = Color::Green})
                                          : terminal.paint("disabled", Style{.color = Color::Red}));
  if (playbook.description) {
    text += fmt::format("{} {}\n", terminal.paint("Description:", kDimmed), shown(*playbook.description));
  }
  if (!playbook.framework_stacks.empty()) {
    text +=
        fmt::format("{} {}\n", terminal.paint("Framework stacks:", kDimmed), joined_texts(playbook.framework_stacks));
  }
  // The count is the summary's own figure, so it is shown even when the answer carries no
  // conventions.
  text += fmt::format("{} {}\n", terminal.paint("Conventions:", kDimmed), playbook.convention_count);
  // A list that is present but empty still prints the heading, with nothing under it.
  if (subscription.conventions) {
    text += "\n" + terminal.paint("Convention details:", Style{.bold = true}) + "\n";
    text += convention_lines(terminal, *subscription.conventions);
  }
  if (subscription.enabled_at) {
    text += fmt::format("\n{} {}\n", terminal.paint("Enabled at:", kDimmed), shown(*subscription.enabled_at));
  }
  text += "\n" +
          terminal.paint(fmt::format("View in dashboard: {}/kit/playbooks", shown(config::web_base_url())), kDimmed) +
          "\n";
  print(terminal, text);
}

}  // namespace vantrel::commands::playbooks::show
