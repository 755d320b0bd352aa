/*
 * Offers, at launch, to install the language-server plugin or to disable plugins that conflict
 * with it. An enabled plugin leads to the conflict question, a missing one to the install
 * question, and quiet, headless or redirected runs see neither. Text collects in the caller's
 * buffer and is flushed before each question, so the user can read what is being asked. A marker
 * file in the cache directory stops the install offer from coming back after a refusal or a
 * success.
 */
#include "commands/code_lsp/lsp_offer.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <memory>

#include "config/directories.hpp"
#include "errors/app_error.hpp"
#include "output/color.hpp"
#include "runtime/atomic_file.hpp"

namespace vantrel::commands::code_lsp {

namespace fs = std::filesystem;
using output::Color;
using output::paint;

namespace {

std::string muted(std::string_view text) {
  return paint(text, {.color = Color::BrightBlack});
}

// A failed flush is thrown as an AppError and leaves the offer at that point, so steps placed
// after a flush run only if the text went out.
void flush(output::OutputBuffer& buffer, const LspOfferSeams& seams) {
  const std::error_code error = seams.flush ? seams.flush(buffer) : buffer.flush();
  if (error) throw AppError::io(error);
}

// Best-effort: a marker that cannot be written only means the offer comes again.
void write_marker(const fs::path& dir) {
  std::error_code ignored;
  fs::create_directories(dir, ignored);
  (void)runtime::write_file_atomically(dir / kLspPromptedMarker, "prompted");
}

// Only the marker's existence counts, not its text. A marker that cannot be examined is treated as
// absent, so the offer is made.
bool metadata_readable(const fs::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0;
}

// No marker is kept for this offer, so it comes back at each eligible launch while conflicts
// remain.
void offer_to_disable(const LspPluginStatus& status, output::Terminal& terminal, output::OutputBuffer& buffer,
                      const LspOfferSeams& seams) {
  buffer.blank();
  buffer.line(1, fmt::format("{} Conflicting LSP plugins detected:", paint("\u26a0", {.color = Color::Yellow})));
  for (const std::string& id : status.conflicting_plugins) {
    buffer.line(1, fmt::format("  {} {}", muted("\u2022"), paint(id, {.color = Color::Yellow})));
  }
  flush(buffer, seams);

  // Enter accepts the default yes, while a question that yields no answer counts as a no.
  if (terminal.confirm("Disable conflicting plugins?", true).value_or(false)) {
    const AgentCli agent = seams.agent ? seams.agent : system_agent_cli();
    for (const std::string& id : status.conflicting_plugins) {
      buffer.line(1, fmt::format("{} Disabling {}...", muted("\u2192"), id));
      // Each plugin is handled on its own: when one cannot be disabled, its manual command is
      // shown and the loop goes on to the next.
      if (agent({"plugin", "disable", id}).succeeded()) {
        buffer.line(1, fmt::format("  {} Disabled", paint("\u2713", {.color = Color::Green})));
      } else {
        buffer.line(1, fmt::format("  {} Failed to disable", paint("\u2717", {.color = Color::Red})));
        buffer.line(1, fmt::format("    Run manually: {}",
                                   paint(fmt::format("claude plugin disable {}", id), {.color = Color::Cyan})));
      }
    }
  } else {
    buffer.line(1, muted("These may interfere with vantrel-lsp code intelligence."));
  }
  flush(buffer, seams);
}

void offer_to_install(output::Terminal& terminal, output::OutputBuffer& buffer, const LspOfferSeams& seams) {
  const fs::path marker_dir = seams.cache_dir.empty() ? config::cache_dir() : seams.cache_dir;
  // The marker is looked up before anything is printed, so a user who has already answered sees
  // nothing.
  if (metadata_readable(marker_dir / kLspPromptedMarker)) return;

  const std::string bullet = muted("\u2022");
  const std::string arrow = muted("\u2192");
  buffer.blank();
  buffer.line(1, fmt::format("{} Enhance Claude Code with code intelligence", paint("i", {.color = Color::Cyan})));
  buffer.line(1, fmt::format("  {} Jump to definitions", bullet));
  buffer.line(1, fmt::format("  {} Navigate codebases faster", bullet));
  flush(buffer, seams);

  if (!terminal.confirm("Install vantrel-lsp?", true).value_or(false)) {
    buffer.blank();
    buffer.line(1, fmt::format("{} {}", arrow, muted("Continuing without LSP...")));
    buffer.line(
        1, fmt::format("  {} Run {} anytime", muted("Tip:"), paint("vantrel lsp install", {.color = Color::Cyan})));
    flush(buffer, seams);
    // Written after the flush, so if the output fails the refusal is not recorded and the offer is
    // made again.
    write_marker(marker_dir);
    return;
  }

  buffer.blank();
  buffer.line(1, fmt::format("{} Installing plugin...", arrow));
  // Flushed before the installation starts, so the progress line is visible while it runs.
  flush(buffer, seams);
  // Only an AppError is turned into a message here; other exceptions reach the caller. The flush
  // after a successful installation lies outside the try, so an output error is not reported as a
  // failed installation.
  try {
    if (seams.install) {
      seams.install();
    } else {
      install(/*project=*/true, terminal);
    }
  } catch (const AppError& error) {
    // Left in the buffer for its next flush; no marker, so the offer comes again.
    buffer.line(1, fmt::format("{} Installation failed: {}", paint("\u2717", {.color = Color::Red}), error.message()));
    buffer.blank();
    buffer.line(1, muted("To install manually:"));
    buffer.line(1, fmt::format("  {} {}", arrow, paint("vantrel lsp install --project", {.color = Color::Cyan})));
    return;
  }
  buffer.line(1, fmt::format("{} Plugin installed", paint("\u2713", {.color = Color::Green})));
  buffer.line(1, muted("LSP features are now enabled for this session."));
  flush(buffer, seams);
  write_marker(marker_dir);
}

}  // namespace

void offer_lsp_plugin(bool quiet, const std::optional<std::string>& headless_prompt, output::OutputBuffer& buffer,
                      const LspOfferSeams& seams) {
  // Declared outside the if so that a terminal created here outlives the raw pointer to it, which
  // is used until the function returns.
  std::unique_ptr<output::Terminal> own_terminal;
  output::Terminal* terminal = seams.terminal;
  if (terminal == nullptr) {
    own_terminal = output::standard_terminal([](std::string_view) { return false; });
    terminal = own_terminal.get();
  }
  // Tested before the plugin status is read, so runs that cannot show the offer skip that work
  // too.
  if (quiet || headless_prompt.has_value() || !terminal->stdout_is_terminal()) return;

  const LspPluginStatus status = seams.status ? seams.status() : lsp_plugin_status();
  if (status.own_plugin_enabled) {
    if (!status.conflicting_plugins.empty()) offer_to_disable(status, *terminal, buffer, seams);
    // With the plugin enabled the install offer is never reached, whether or not there were
    // conflicts.
    return;
  }
  offer_to_install(*terminal, buffer, seams);
}

}  // namespace vantrel::commands::code_lsp
