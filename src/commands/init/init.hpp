#pragma once

// `vantrel init`: sets up vantrel for the project of the working directory.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cli/cli_fwd.hpp"
#include "cli/tree_state.hpp"
#include "commands/invocation.hpp"

namespace vantrel::commands::init {

struct Init {
  bool workspace = false;
  bool yes = false;
  friend bool operator==(const Init&, const Init&) = default;
};

// `init`: with `workspace`, or outside a git work tree, init_workspace on the working directory;
// otherwise `.agent/config.yml` in the working directory from the git remote (never replacing
// an existing one). Throws AppError.
void run(bool workspace, bool yes, CommandContext& context);

// A multi-repository workspace in `dir`: the organisation, a workspace project at the service,
// the child repositories linked to it, the playbooks of their stacks, `.vantrel/config.toml` and
// the `.gitignore` line. Stops at once when `dir` is a workspace already. Throws AppError.
void init_workspace(const std::filesystem::path& dir, bool yes, output::Terminal& terminal,
                    const std::function<ServiceConnection()>& connect);

// The repository path of a remote URL ("acme/api" for git@host:acme/api.git or
// https://host/acme/api), a view into `url`; none for a form it does not know.
std::optional<std::string_view> repo_path_from_remote(std::string_view url);

// A workspace name as a slug: lower case, every run of other than letters and digits one "-",
// none at either end.
std::string slugify(std::string_view name);

void run_init(const Init& args, CommandContext& context);

struct InitHandlers {
  Handler<Init> init = run_init;
};

void add_init_command(CLI::App& root, cli::TreeState& tree, InitHandlers handlers = {});

}  // namespace vantrel::commands::init
