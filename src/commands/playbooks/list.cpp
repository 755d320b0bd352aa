/*
 * Shows the technology stacks detected in the current directory, then the organization's playbook
 * subscriptions. run signs in, resolves the organization, detects the stacks and prints them
 * before it asks for the subscriptions. Once the stacks are printed, an AppError from the service
 * becomes part of the output instead of ending the command. The helpers above run only build text,
 * and each block they return ends with a blank line that separates it from the next.
 */
#include <fmt/format.h>

#include "commands/command_output.hpp"
#include "commands/playbooks/common.hpp"
#include "commands/playbooks/playbooks.hpp"
#include "config/service_settings.hpp"
#include "errors/app_error.hpp"
#include "services/client/playbook_endpoints.hpp"
#include "services/client/project_endpoints.hpp"
#include "services/project/git_detector.hpp"
#include "services/project/stack_detector.hpp"
#include "services/sign_in/onboarding.hpp"

namespace vantrel::commands::playbooks::list {
namespace {

using output::Color;
using output::Style;
using types::api::PlaybookSubscription;

// Upper limit of conventions listed per subscription with --detail; the rest are only counted.
constexpr std::size_t kDetailConventions = 5;
using namespace output::styles;

// The organisation's id, as the service resolves the working directory's repository.
std::string resolved_organization(services::ApiClient& client, const std::optional<std::string>& org) {
  // A given value is used as typed, without a request, so the result is an id only when it comes
  // from the resolution below.
  if (org) return *org;
  const std::optional<services::DetectedProject> detected = services::git_detector::detect_project();
  if (!detected) throw AppError::project_not_detected();
  const types::api::ProjectResolution resolution =
      services::resolve_project(client, fmt::format("{}/{}", detected->org, detected->project)).data;
  // Unlike `org info`, an unmatched repository does not fall back to the detected name; the user
  // is pointed to --org instead.
  if (!resolution.matched) {
    throw AppError::other("Could not resolve organization from git remote. Try specifying --org explicitly.");
  }
  if (!resolution.organization) throw AppError::other("Resolution matched but no organization returned");
  return resolution.organization->id;
}

// Builds the stacks block. The indicators, which tell what file led to which framework, appear
// only with detail and only when there are some.
std::string stacks_lines(const output::Terminal& terminal, const services::StackDetection& detection, bool detail) {
  std::string text;
  if (detection.stacks.empty()) {
    text += terminal.paint("No framework stacks detected", kDimmed) + "\n";
  } else {
    text += fmt::format("{} {}\n", terminal.paint("Detected stacks:", kDimmed),
                        terminal.paint(joined_texts(detection.stacks), Style{.color = Color::Green}));
  }
  if (detail && !detection.indicators.empty()) {
    text += "\n" + terminal.paint("Detection indicators:", kDimmed) + "\n";
    for (const services::StackIndicator& indicator : detection.indicators) {
      const std::string variant =
          indicator.variant ? terminal.paint(fmt::format(" ({})", shown(*indicator.variant)), kDimmed) : "";
      text += fmt::format("  {} {} in {}{}\n", terminal.paint("•", kDimmed),
                          terminal.paint(shown(indicator.framework), kCyan), shown(indicator.file), variant);
    }
  }
  return text + "\n";
}

// Builds one subscription's entry: title and state, the stacks if it names any, the convention
// count, and with detail the first few conventions.
std::string subscription_lines(const output::Terminal& terminal, const PlaybookSubscription& subscription,
                               bool detail) {
  const types::api::PlaybookSummary& playbook = subscription.playbook;
  const std::string state = subscription.active ? terminal.paint("active", Style{.color = Color::Green})
                                                : terminal.paint("disabled", kDimmed);
  std::string text = fmt::format("  {} {} [{}]\n", terminal.paint("•", kDimmed),
                                 terminal.paint(shown(types::api::playbook_title(playbook)), kCyan), state);
  if (!playbook.framework_stacks.empty()) {
    text += fmt::format("    {} {}\n", terminal.paint("Stacks:", kDimmed), joined_texts(playbook.framework_stacks));
  }
  // This number comes from the playbook summary, not from the size of the conventions list, which
  // may be absent from the answer.
  text += fmt::format("    {} conventions\n",
                      terminal.paint(std::to_string(playbook.convention_count), Style{.bold = true}));
  if (detail && subscription.conventions && !subscription.conventions->empty()) {
    const auto& conventions = *subscription.conventions;
    const std::string arrow = terminal.paint("→", kDimmed);
    for (std::size_t i = 0; i < conventions.size() && i < kDetailConventions; ++i) {
      text += fmt::format("      {} {}: {}\n", arrow, terminal.paint(shown(conventions[i].key), kDimmed),
                          terminal.paint(shown(conventions[i].value), Style{.color = Color::Green}));
    }
    // With 7 conventions the loop prints 5 and this adds "+2 more"; with exactly 5 nothing is
    // added.
    if (conventions.size() > kDetailConventions) {
      text += fmt::format("      {} +{} more\n", arrow, conventions.size() - kDetailConventions);
    }
  }
  return text + "\n";
}

}  // namespace

void run(const PlaybooksList& args, CommandContext& context) {
  output::Terminal& terminal = context.terminal;
  // The option only causes this notice; the command goes on with the organization's playbooks.
  if (args.project) {
    print(terminal, terminal.paint("--project filtering not yet supported; showing org-level playbooks",
                                   Style{.color = Color::Yellow}) +
                        "\n\n");
  }
  // Signing in stays outside both try blocks, so its failure ends the command before any stacks
  // are shown.
  const ServiceConnection service = signed_in_connection(context);
  // A service that cannot be reached to name the organisation is told like one that cannot list
  // the playbooks: the stacks are still worth showing. Its other answers end the command.
  std::optional<std::string> org;
  // Keeps the transient error until the playbooks section is due. Exactly one of org and
  // unreachable is set after the try block.
  std::optional<AppError> unreachable;
  try {
    org = resolved_organization(*service.client, args.org);
  } catch (const AppError& error) {
    if (!services::onboarding::is_transient(error)) throw;
    unreachable = error;
  }
  const services::StackDetection detection = services::stack_detector::detect_in_current_dir();

  // Printed before the subscriptions are requested, so the stacks are on screen whatever that
  // request brings.
  print(terminal, terminal.paint("Playbooks", Style{.color = Color::Cyan, .bold = true}) + "\n\n" +
                      stacks_lines(terminal, detection, args.detail));

  const std::string marketplace = shown(config::web_base_url()) + "/kit/playbooks/marketplace";
  std::string text;
  try {
    // Rethrowing the kept error here sends it through the same catch as a failed listing, and it
    // also guards the *org below, which is empty in this case.
    if (unreachable) throw *unreachable;
    // Here every AppError ends in the catch below, not just a transient one as in the resolution
    // step.
    const types::api::PlaybookSubscriptionsResponse answer =
        services::list_playbook_subscriptions(*service.client, *org);
    if (answer.data.empty()) {
      text += terminal.paint("No playbooks enabled. Enable playbooks in the dashboard:", kDimmed) + "\n";
      text += "  " + terminal.paint(marketplace, kCyan) + "\n";
    } else {
      std::size_t active = 0;
      // Disabled subscriptions still count in the total: two active ones and one disabled give "2
      // active, 3 total".
      for (const PlaybookSubscription& subscription : answer.data) active += subscription.active ? 1 : 0;
      text += fmt::format("{} {} active, {} total\n\n", terminal.paint("Enabled playbooks:", Style{.bold = true}),
                          terminal.paint(std::to_string(active), Style{.color = Color::Green}), answer.data.size());
      for (const PlaybookSubscription& subscription : answer.data) {
        text += subscription_lines(terminal, subscription, args.detail);
      }
    }
  } catch (const AppError& error) {
    // The stacks are worth showing without the service.
    text += fmt::format("{} {}\n", terminal.paint("Could not fetch playbooks:", Style{.color = Color::Yellow}),
                        terminal.paint(shown(error.message()), kDimmed));
    text += terminal.paint("Showing detected stacks only.", kDimmed) + "\n";
  }
  // Depends on the detection alone, so the marketplace hint also follows a failed fetch.
  if (!detection.stacks.empty()) {
    text += "\n" + terminal.paint("Platform playbooks available for your stacks:", kDimmed) + "\n";
    text += "  " + terminal.paint("Visit " + marketplace, kCyan) + "\n";
  }
  print(terminal, text);
}

}  // namespace vantrel::commands::playbooks::list
