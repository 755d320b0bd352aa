/*
 * Drives the repository helper through commits, a remote and branches with the real git, and
 * checks its results with direct git queries.
 */
#include "support/temp_git_repo.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "support/temp_env.hpp"

namespace vantrel::testing {
namespace {

TEST(TempGitRepo, CommitsBranchesAndRemotesInAnEmptyHome) {
  // Must come before the repository, so that each git call below already runs with the empty home.
  TempHome home;  // no global git identity to lean on
  TempGitRepo repo;
  EXPECT_TRUE(std::filesystem::exists(repo.path() / ".git"));
  EXPECT_EQ(repo.current_branch(), "main");

  repo.write_file("src/lib.rs", "fn main() {}\n");
  const std::string first = repo.commit("Initial commit");
  // A SHA-1 commit id has 40 hex digits.
  EXPECT_EQ(first.size(), 40u);
  EXPECT_EQ(repo.head(), first);
  // The empty format drops the commit header and leaves only the file names.
  EXPECT_EQ(repo.git({"show", "--format=", "--name-only", "HEAD"}), "src/lib.rs\n");
  EXPECT_EQ(repo.git({"log", "-1", "--format=%an <%ae> %s"}), "Test User <test@example.invalid> Initial commit\n");

  repo.add_remote("origin", "git@example.invalid:team/app.git");
  EXPECT_EQ(repo.git({"remote", "get-url", "origin"}), "git@example.invalid:team/app.git\n");

  repo.create_branch("feature/x");
  EXPECT_EQ(repo.current_branch(), "feature/x");
  // Nothing changed since the first commit, yet the id differs because this commit has a parent.
  const std::string second = repo.commit("Empty follow-up");
  EXPECT_NE(second, first);
  // Created at the second commit without switching to it; the last check finds it there, while
  // main is still at the first.
  repo.create_branch("kept", false);
  EXPECT_EQ(repo.current_branch(), "feature/x");
  repo.checkout("main");
  EXPECT_EQ(repo.head(), first);
  EXPECT_EQ(repo.git({"rev-parse", "kept"}), second + "\n");
}

TEST(TempGitRepo, FailingGitCommandThrowsWithGitsMessage) {
  TempGitRepo repo;
  try {
    repo.checkout("no-such-branch");
    FAIL() << "checkout of a missing branch succeeded";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("no-such-branch"), std::string::npos) << error.what();
  }
}

}  // namespace
}  // namespace vantrel::testing
