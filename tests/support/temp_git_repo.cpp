/*
 * Drives a real git in a temporary repository. Operations on the repository go through git(),
 * which runs the command, returns its output and throws with its standard error on failure;
 * git_line() strips the line end from single-value answers. The constructor must run `git init`
 * before it appends to the configuration file which that creates.
 */
#include "support/temp_git_repo.hpp"

#include <fstream>
#include <stdexcept>

#include "runtime/process.hpp"

namespace vantrel::testing {

namespace {

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace

TempGitRepo::TempGitRepo() {
  git({"init", "-q", "-b", "main"});
  // The identity and signing settings go straight into the new repository's configuration: one
  // `git config` each would start eight more processes per repository, and the suite makes hundreds.
  const std::filesystem::path config_path = path() / ".git" / "config";
  std::ofstream config(config_path, std::ios::app);
  config << "[user]\n\tname = Test User\n\temail = test@example.invalid\n"
            "[commit]\n\tgpgsign = false\n[tag]\n\tgpgsign = false\n";
  if (!config.flush()) throw std::runtime_error("cannot write " + config_path.string());
}

std::string TempGitRepo::git(const std::vector<std::string>& args) const {
  // `env` sets the variables for this git alone; the test's own environment stays as it is.
  std::vector<std::string> env_args{
      "GIT_CONFIG_NOSYSTEM=1", "GIT_CONFIG_GLOBAL=/dev/null", "GIT_TERMINAL_PROMPT=0", "git", "-C", path().string()};
  // For {"branch", "x"} the list ends in git, -C, the repository path, branch, x. `env` takes the
  // leading NAME=VALUE items as variables and runs the rest.
  env_args.insert(env_args.end(), args.begin(), args.end());
  runtime::ProcessResult result = runtime::run_process("env", env_args);
  if (!result.succeeded()) {
    std::string command = "git";
    for (const auto& arg : args) command += " " + arg;
    throw std::runtime_error(command + " failed: " + result.stderr_text);
  }
  return std::move(result.stdout_text);
}

std::filesystem::path TempGitRepo::write_file(const std::filesystem::path& relative, std::string_view content) const {
  return dir_.write_file(relative, content);
}

std::string TempGitRepo::commit(const std::string& message) const {
  git({"add", "-A"});
  // --allow-empty lets a test add a commit without changing a file.
  git({"commit", "-q", "--allow-empty", "-m", message});
  return head();
}

void TempGitRepo::add_remote(const std::string& name, const std::string& url) const {
  git({"remote", "add", name, url});
}

void TempGitRepo::create_branch(const std::string& name, bool switch_to) const {
  if (switch_to) {
    git({"checkout", "-q", "-b", name});
  } else {
    // `git branch` needs a commit to point at, while `checkout -b` also works before the first
    // one.
    git({"branch", name});
  }
}

void TempGitRepo::checkout(const std::string& branch) const {
  git({"checkout", "-q", branch});
}

std::string TempGitRepo::git_line(const std::vector<std::string>& args) const {
  return trimmed(git(args));
}

// Throws on a detached HEAD, but gives the name even before the first commit.
std::string TempGitRepo::current_branch() const {
  return git_line({"symbolic-ref", "--short", "HEAD"});
}

// Throws until the repository has a commit.
std::string TempGitRepo::head() const {
  return git_line({"rev-parse", "HEAD"});
}

}  // namespace vantrel::testing
