// `auth`, `init`, `update`, `whoami`, `feedback` and `completions`.

#include "cli/arguments.hpp"
#include "cli/command_builders.hpp"
#include "cli/conventions.hpp"

namespace vantrel::cli {

// The three leaves have empty records, so what add_leaf returns is not needed: which leaf was
// chosen is all there is to know. The family type given to as_family_command is the one whose
// variant lists these records.
void add_auth_command(CLI::App& root, TreeState& tree) {
  CLI::App& auth = make_family(*root.add_subcommand("auth", "Log in, log out, check status"));
  add_leaf<AuthLogin>(auth, "login", "Log in to vantrel", as_family_command<Auth>(tree));
  add_leaf<AuthLogout>(auth, "logout", "Log out of vantrel", as_family_command<Auth>(tree));
  add_leaf<AuthStatus>(auth, "status", "Show authentication status", as_family_command<Auth>(tree));
}

// Both switches start as false in the record, so a plain "init" means a single-repo project with
// prompts.
void add_init_command(CLI::App& root, TreeState& tree) {
  auto [init, record] = add_leaf<Init>(root, "init", "Set up vantrel for this project", as_command(tree));
  add_switch(init, "--workspace", "Create a workspace (multi-repo project) instead of a single-repo project",
             record.workspace);
  add_switch(init, "-y,--yes", "Skip interactive prompts (auto-accept defaults, required for CI/CD)", record.yes);
}

void add_update_command(CLI::App& root, TreeState& tree) {
  auto [update, record] = add_leaf<Update>(root, "update", "Update vantrel to the latest version", as_command(tree));
  add_switch(update, "--check", "Just check for updates without installing", record.check);
  add_switch(update, "-y,--yes", "Install without prompting for confirmation", record.yes);
}

void add_whoami_command(CLI::App& root, TreeState& tree) {
  add_leaf<Whoami>(root, "whoami", "Show current user", as_command(tree));
}

// Each word becomes its own element: "feedback it broke" gives "it" and "broke".
void add_feedback_command(CLI::App& root, TreeState& tree) {
  auto [feedback, record] = add_leaf<Feedback>(root, "feedback", "Send feedback", as_command(tree));
  add_words(feedback, "[MESSAGE]...", "Feedback message (multiple words accepted)", record.message);
  // From the first message word on, every word belongs to the message, "--plain" and "--help" too.
  feedback.positionals_at_end();
}

void add_completions_command(CLI::App& root, TreeState& tree) {
  auto [completions, record] =
      add_leaf<Completions>(root, "completions", "Generate shell completions", as_command(tree));
  // Gives the lambda below a plain reference to capture, in place of the structured binding.
  CompletionShell& shell = record.shell;
  // The callback gets a position in completion_shell_words and casts it straight to the
  // enumeration, so both must keep the same order: "fish" is at index 2, and 2 is
  // CompletionShell::Fish.
  add_choice(completions, tree, "<SHELL>", "Shell to generate completions for", completion_shell_words,
             [&shell](std::size_t index) { shell = static_cast<CompletionShell>(index); })
      ->required();
}

}  // namespace vantrel::cli
