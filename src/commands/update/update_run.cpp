/*
 * Runs the two forms of the update command over a terminal and a release feed. Both begin with the
 * same start step, which prints the banner and makes the check, and then branch on the optional
 * update it returns. Installing adds a lock taken before the check, a question, and the
 * installation itself, whose AppError becomes printed text and a false result. The entry points at
 * the end supply the configured feed and turn that result into the exit status.
 */
#include <fmt/format.h>

#include "commands/update/update.hpp"
#include "errors/app_error.hpp"
#include "output/banner.hpp"
#include "output/printers.hpp"
#include "output/terminal_text.hpp"
#include "services/crash/process_end.hpp"

namespace vantrel::commands::update {
namespace {

namespace updates = services::update_service;
using output::Mark;

void mark(output::Terminal& terminal, Mark kind, std::string_view message) {
  terminal.out(output::marked_line(kind, message, terminal.mode()));
}

void field(output::Terminal& terminal, std::string_view label, std::string_view value) {
  terminal.out(output::field_line(label, value, terminal.mode()));
}

void heading(output::Terminal& terminal, std::string_view text) {
  terminal.out(output::heading_lines(text, terminal.mode()));
}

// The banner, "Upgrade", the forced check.
std::optional<updates::AvailableUpdate> start(output::Terminal& terminal, const updates::ReleaseFeed& feed) {
  terminal.out(output::banner_text(terminal.mode()));
  heading(terminal, "Upgrade");
  mark(terminal, Mark::Progress, "Checking for updates...");
  // An AppError from the check is not caught here or by the callers in this namespace, so it
  // leaves the command after the progress line has been printed.
  return updates::check_for_update(true, feed);
}

void print_from_line(output::Terminal& terminal, std::string_view current, std::string_view latest) {
  const output::Style bold_green{.color = output::Color::Green, .bold = true};
  // The new version comes from the feed, so it is cleaned before it is coloured; cleaning the
  // finished text would strip the colour's escape sequences as well.
  mark(terminal, Mark::Progress,
       fmt::format("From {} \u2192 {}", current,
                   terminal.paint(output::without_control_characters(latest), bold_green)));
}

void print_up_to_date(output::Terminal& terminal, const updates::ReleaseFeed& feed) {
  mark(terminal, Mark::Success, fmt::format("Already up to date ({})", feed.current_version));
}

}  // namespace

void check_updates(output::Terminal& terminal, const updates::ReleaseFeed& feed) {
  const std::optional<updates::AvailableUpdate> update = start(terminal, feed);
  if (!update) {
    print_up_to_date(terminal, feed);
  } else {
    print_from_line(terminal, update->current_version, update->latest_version);
    terminal.out("\n");
    field(terminal, "Release", output::without_control_characters(update->release_url));
    terminal.out("\n");
    mark(terminal, Mark::Skipped, "Run `vantrel update` to install");
  }
  terminal.out("\n");
  heading(terminal, "Done");
}

bool install_update(bool yes, output::Terminal& terminal, const updates::ReleaseFeed& feed,
                    const updates::InstallOptions& options) {
  // Held from the check through the question, so that no background installer (of this program
  // started elsewhere meanwhile) puts a release in place while the user decides. When another
  // installer holds it, the installation waits for it instead.
  const std::optional<updates::InstallLock> lock = updates::try_install_lock(feed);
  // A copy, because the caller's options are const and lock_held has to say whether the lock above
  // was obtained. The lock object lives until this function returns, so it covers the installation
  // too.
  updates::InstallOptions install_options = options;
  install_options.lock_held = lock.has_value();
  const std::optional<updates::AvailableUpdate> update = start(terminal, feed);
  bool installed = true;
  // No result and a result that is not marked as available both end as up to date. The branch
  // below can therefore dereference the update freely.
  if (!update || !update->update_available) {
    print_up_to_date(terminal, feed);
  } else {
    print_from_line(terminal, feed.current_version, update->latest_version);
    terminal.out("\n");
    // With yes set the condition stops at its first half and the terminal is not asked at all.
    if (!yes && !terminal.confirm("Install update?", true).value_or(false)) {
      terminal.out("\n");
      mark(terminal, Mark::Skipped, "Update cancelled");
      // Declining is not a failure: true keeps run_install from ending the process with status 1.
      // This return also skips the closing "Done" heading.
      return true;
    }
    terminal.out("\n");
    mark(terminal, Mark::Progress, "Downloading and installing...");
    // Covers the installation but not the check, which has already finished. Exceptions other than
    // AppError pass through.
    try {
      const auto [previous, now] = updates::perform_update(update->latest_version, feed, install_options);
      terminal.out("\n");
      mark(terminal, Mark::Success, "Update complete");
      // Both versions are the ones the installation returned, not the ones the check reported.
      field(terminal, "Version", fmt::format("{} \u2192 {}", previous, output::without_control_characters(now)));
      terminal.out("\n");
      mark(terminal, Mark::Skipped, "Restart vantrel to use the new version");
      if (feed.public_key.empty()) {
        mark(terminal, Mark::Skipped,
             "Verified by its checksum only: this build has no release signing key, so the release's origin was "
             "not checked");
      }
    } catch (const AppError& error) {
      // Recorded in a flag instead of returned at once, so that the closing blank line and heading
      // are printed after a failure too.
      installed = false;
      terminal.out("\n");
      mark(terminal, Mark::Failure, "Update failed");
      mark(terminal, Mark::Failure, output::without_control_characters(error.message()));
      terminal.out("\n");
      field(terminal, "Manual download", output::without_control_characters(update->release_url));
    }
  }
  terminal.out("\n");
  heading(terminal, "Done");
  return installed;
}

void run_check(const Update&, CommandContext& context) {
  check_updates(context.terminal, updates::ReleaseFeed::configured());
}

void run_install(const Update& args, CommandContext& context) {
  output::Terminal& terminal = context.terminal;
  // The callback refers to the context's terminal, which outlives this call; progress lines are
  // written as they arrive, without a mark.
  const updates::InstallOptions options{.status = [&terminal](std::string_view line) { terminal.out(line); }};
  // The process is ended only after install_update has returned, when its lock object is already
  // destroyed and the closing heading is out.
  if (!install_update(args.yes, terminal, updates::ReleaseFeed::configured(), options)) services::end_process(1);
}

}  // namespace vantrel::commands::update
