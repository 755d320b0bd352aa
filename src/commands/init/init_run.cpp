/*
 * Carries out `init` for a single repository and hands the workspace case to init_workspace. run
 * settles the working directory first, then chooses the route, and either shows an existing config
 * or detects the project and writes one. Both single-repository routes also write the ignore file
 * inside `.vantrel`. Their paths are relative, so the process must stay in the directory that
 * current_path returned.
 */
#include <fmt/format.h>
#include <sys/stat.h>

#include "commands/init/ignore_files.hpp"
#include "commands/init/init.hpp"
#include "errors/app_error.hpp"
#include "output/terminal_text.hpp"
#include "runtime/process.hpp"
#include "services/project/agent_config_file.hpp"
#include "services/project/git_detector.hpp"
#include "services/sync/sync_paths.hpp"
#include "text/text_file.hpp"

namespace vantrel::commands::init {
namespace {

namespace fs = std::filesystem;

using namespace output::styles;
constexpr std::string_view kConfigPath = ".agent/config.yml";

// A git that cannot be started counts as outside a work tree, just like a non-zero exit, so run
// then takes the workspace route.
bool inside_work_tree(const fs::path& dir) {
  const runtime::ProcessResult git = runtime::run_process("git", {"rev-parse", "--is-inside-work-tree"}, {.cwd = dir});
  return git.start_error == 0 && git.exit_code == 0;
}

void show_existing(output::Terminal& terminal) {
  terminal.out(terminal.paint("Project already initialized", kYellow) + "\n");
  terminal.out("\n");
  terminal.out(fmt::format("Config file: {}\n", kConfigPath));
  const text::FileRead file = text::read_utf8_file(kConfigPath);
  // A config that exists but yields no text ends the command here, before run reaches
  // ignore_local_files.
  if (!file.content) throw AppError::io(file.message);
  terminal.out("\n");
  terminal.out(terminal.paint("Current configuration:", kDimmed) + "\n");
  // A cloned repository wrote this file: it reaches the terminal without escape sequences.
  terminal.out(output::lines_without_control_characters(*file.content) + "\n");
}

// `.vantrel/` holds the link file beside the debug logs and caches of this machine; its own
// `.gitignore` keeps the latter out of the repository's commits.
void ignore_local_files(output::Terminal& terminal) {
  // A failure is only a warning: the config is already in place, so the command still succeeds.
  if (const std::optional<std::string> failure = write_local_ignore(".vantrel")) {
    terminal.err(fmt::format("{} .vantrel/.gitignore not written: {}\n", terminal.paint("\u26a0", kYellow),
                             output::without_control_characters(*failure)));
  }
}

}  // namespace

void run(bool workspace, bool yes, CommandContext& context) {
  output::Terminal& terminal = context.terminal;
  std::error_code error;
  const fs::path dir = fs::current_path(error);
  if (error) throw AppError::io(error);
  if (workspace || !inside_work_tree(dir)) return init_workspace(dir, yes, terminal, context.connect);

  struct stat metadata {};
  // stat succeeds for whatever sits at the path, a directory included, and follows links; a
  // dangling link fails here and goes on to detection.
  if (::stat(std::string(kConfigPath).c_str(), &metadata) == 0) {
    show_existing(terminal);
    return ignore_local_files(terminal);
  }

  terminal.out("Detecting project from git remote...\n");
  const std::optional<services::DetectedProject> detected = services::git_detector::detect_project();
  // Nothing has been written yet, so a failed detection leaves the directory as it was.
  if (!detected) throw AppError::git("Could not detect project from git remote. Please configure manually.");
  terminal.out(fmt::format("   Found: {}/{}\n",
                           terminal.paint(output::without_control_characters(detected->org), kCyan),
                           terminal.paint(output::without_control_characters(detected->project), kCyan)));

  // Neither `.agent` nor the file is written through a symbolic link a clone may hold.
  services::write_sync_file(kConfigPath, services::agent_config_text(detected->org, detected->project));
  // Comes after the config, so the local ignore file is not touched if writing the config throws.
  ignore_local_files(terminal);

  terminal.out("\n");
  terminal.out(terminal.paint("Project initialized!", kGreen) + "\n");
  terminal.out("\n");
  terminal.out(fmt::format("Config file created: {}\n", terminal.paint(kConfigPath, kCyan)));
  terminal.out("\n");
  terminal.out("Next steps:\n");
  terminal.out(fmt::format("  1. Run {} to authenticate\n", terminal.paint("vantrel auth login", kCyan)));
  terminal.out(fmt::format("  2. Run {} to start coding\n", terminal.paint("vantrel code", kCyan)));
}

void run_init(const Init& args, CommandContext& context) {
  run(args.workspace, args.yes, context);
}

}  // namespace vantrel::commands::init
