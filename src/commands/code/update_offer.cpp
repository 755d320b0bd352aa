/*
 * Offers a newer release to the user and installs it if they agree. An UpdateOffer is a pair of
 * callbacks, one that looks for a version and one that installs it, so offer_update handles the
 * dialogue without knowing the update service. The release offer's callbacks share the version
 * found, which means the check has to run before the install. A failed check is silent, while an
 * install failure raised as an AppError is shown and the function then returns normally.
 */
#include "commands/code/update_offer.hpp"

#include <fmt/format.h>

#include "errors/app_error.hpp"
#include "output/terminal_text.hpp"
#include "services/sign_in/onboarding.hpp"
#include "services/update/update_service.hpp"
#include "vantrel/build_config.hpp"

namespace vantrel::commands::code {

namespace style = services::sign_in_style;

// Its check finds nothing, so offer_update returns before asking and the throwing perform is
// reached only by a direct call.
UpdateOffer no_update_offer() {
  return UpdateOffer{.check = [] { return std::optional<std::string>{}; },
                     .perform = []() -> std::string { throw AppError::other("No update available."); }};
}

UpdateOffer release_update_offer(output::Terminal& terminal) {
  namespace updates = services::update_service;
  // Held by both callbacks, so the version outlives this function and perform installs exactly
  // what check reported. The terminal is captured by reference and must outlive the offer.
  auto found = std::make_shared<std::optional<std::string>>();
  return UpdateOffer{
      .check =
          [found] {
            const auto update = updates::check_for_update(false);
            *found =
                update && update->update_available ? std::optional<std::string>(update->latest_version) : std::nullopt;
            return *found;
          },
      .perform = [found, &terminal]() -> std::string {
        if (!*found) throw AppError::other("No update available. Run `vantrel update --check` first.");
        return updates::perform_update(**found, updates::ReleaseFeed::configured(),
                                       {.status = [&terminal](std::string_view line) { terminal.out(line); }})
            .second;
      }};
}

void offer_update(output::Terminal& terminal, const UpdateOffer& offer, UpdateOfferRules rules) {
  // Tested before the check, so a quiet run does not even look for an update.
  if (rules.quiet) return;
  std::optional<std::string> available;
  try {
    if (offer.check) available = offer.check();
  } catch (const std::exception&) {
    return;
  }
  if (!available) return;
  // The version text comes from the update check and is about to be printed, so control characters
  // that could drive the terminal are taken out first. The installed version is treated the same
  // way below.
  const std::string version = output::without_control_characters(*available);
  const output::Style bright_green{.color = output::Color::Green, .bold = true};
  const std::string available_line = fmt::format(
      "{} Update available: {} {} {}", terminal.paint("i", style::cyan), terminal.paint(build::version, style::grey),
      terminal.paint("\u2192", style::grey), terminal.paint(version, bright_green));
  // When asking is not allowed, the notice goes to the error stream, which keeps it out of the
  // standard output.
  if (!rules.may_ask) {
    terminal.err(fmt::format("{} \u2014 run `vantrel update` when ready\n", available_line));
    return;
  }
  terminal.out("\n");
  terminal.out(available_line + "\n");
  // A prompt that yields no answer counts as a refusal, so nothing is installed without an
  // explicit result.
  if (!terminal.confirm("Install now?", true).value_or(false)) {
    terminal.out(
        fmt::format("{} Skipped \u2014 run `vantrel update` when ready\n", terminal.paint("\u2192", style::grey)));
    terminal.out("\n");
    return;
  }
  terminal.out(fmt::format("{} Downloading...\n", terminal.paint("\u2192", style::cyan)));
  // Only AppError is turned into a message here; other exceptions from the install pass on to the
  // caller.
  try {
    const std::string installed = output::without_control_characters(offer.perform());
    terminal.out(fmt::format("{} Updated to {} \u2014 restart vantrel to use new version\n",
                             terminal.paint("\u2713", style::green), terminal.paint(installed, bright_green)));
  } catch (const AppError& error) {
    terminal.out(fmt::format("{} Update failed: {} \u2014 run `vantrel update` to retry\n",
                             terminal.paint("\u26a0", style::yellow), error.message()));
  }
  terminal.out("\n");
}

}  // namespace vantrel::commands::code
