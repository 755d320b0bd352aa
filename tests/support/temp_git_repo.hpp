#pragma once
// A throw-away git repository, made with the real `git`.
//
//   vantrel::testing::TempGitRepo repo;                       // `git init` on branch "main"
//   repo.write_file("src/lib.rs", "fn main() {}\n");
//   const std::string first = repo.commit("Initial commit");  // stages everything
//   repo.add_remote("origin", "git@example.invalid:team/app.git");
//   repo.create_branch("feature/x");                          // and switches to it
//   EXPECT_EQ(repo.current_branch(), "feature/x");
//
// The repository has a local identity and no signing, so commits work in an empty HOME. The
// helper's own git calls ignore the system and global git configuration; code under test that
// runs git in the repository sees the repository's configuration as usual.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_env.hpp"

namespace vantrel::testing {

class TempGitRepo {
 public:
  TempGitRepo();

  const std::filesystem::path& path() const { return dir_.path(); }

  // Runs `git <args>` in the repository and returns its standard output. Throws
  // std::runtime_error with git's error output when git fails.
  std::string git(const std::vector<std::string>& args) const;
  // The same for a command that prints one line: its output without the line end.
  std::string git_line(const std::vector<std::string>& args) const;

  // Writes a file below the repository (parents created); does not stage it.
  std::filesystem::path write_file(const std::filesystem::path& relative, std::string_view content) const;

  // Stages every change and commits (an empty commit when nothing changed); returns the commit id.
  std::string commit(const std::string& message) const;

  void add_remote(const std::string& name, const std::string& url) const;
  // Creates a branch at HEAD and, by default, switches to it.
  void create_branch(const std::string& name, bool switch_to = true) const;
  void checkout(const std::string& branch) const;

  std::string current_branch() const;
  std::string head() const;  // the commit id of HEAD

 private:
  TempDir dir_{"vantrel-repo"};
};

}  // namespace vantrel::testing
