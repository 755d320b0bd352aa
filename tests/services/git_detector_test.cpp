#include "services/git_detector.hpp"

#include <gtest/gtest.h>

#include "detect_sandbox.hpp"
#include "errors/app_error.hpp"

namespace vantrel::services {
namespace {

using namespace testing;
using git_detector::component_from_path;

class GitDetectorTest : public ::testing::Test {
 protected:
  GitSandbox sandbox;
  TempDir temp;
  fs::path repo = temp / "repo";
};

// --- Organisation and project from the origin remote -------------------------------------------

struct RemoteCase {
  std::string url;
  std::optional<DetectedProject> expected;
};

DetectedProject from_remote(std::string org, std::string project, std::string url) {
  return DetectedProject{std::move(org), std::move(project), std::nullopt, std::move(url)};
}

TEST_F(GitDetectorTest, ReadsOrganisationAndProjectFromTheRemoteUrl) {
  GitSandbox::init_repo(repo, false);
  const std::vector<RemoteCase> cases = {
      {"git@github.com:acme/widgets.git", from_remote("acme", "widgets", "git@github.com:acme/widgets.git")},
      {"https://github.com/acme/widgets", from_remote("acme", "widgets", "https://github.com/acme/widgets")},
      {"https://github.com/acme/widgets.git",
       from_remote("acme", "widgets", "https://github.com/acme/widgets.git")},
      {"http://git.local/acme/widgets.git", from_remote("acme", "widgets", "http://git.local/acme/widgets.git")},
      // Credentials are gone from what the caller gets; org and project are the same.
      {"https://user:tok@github.com/acme/widgets.git",
       from_remote("acme", "widgets", "https://github.com/acme/widgets.git")},
      {"https://ghp_secret@github.com/acme/widgets", from_remote("acme", "widgets", "https://github.com/acme/widgets")},
      // One ".git" is left out; a second stays in the project.
      {"git@github.com:acme/widgets.git.git", from_remote("acme", "widgets.git", "git@github.com:acme/widgets.git.git")},
      // Surrounding white space is trimmed before matching.
      {"  git@github.com:acme/widgets.git  ", from_remote("acme", "widgets", "git@github.com:acme/widgets.git")},
      // Only two path segments and only the two forms are recognised.
      {"https://gitlab.com/group/sub/widgets.git", std::nullopt},
      {"ssh://git@github.com/acme/widgets.git", std::nullopt},
      {"/srv/git/widgets.git", std::nullopt},
      {"git@github.com:widgets.git", std::nullopt},
  };
  for (const auto& row : cases) {
    GitSandbox::git(repo, {"config", "remote.origin.url", row.url});
    EXPECT_EQ(git_detector::detect_from_git_remote(repo), row.expected) << row.url;
  }
}

TEST_F(GitDetectorTest, NoRemoteNoRepositoryOrNoGitGivesNone) {
  GitSandbox::init_repo(repo, false);
  EXPECT_EQ(git_detector::detect_from_git_remote(repo), std::nullopt);
  EXPECT_EQ(git_detector::detect_from_git_remote(temp.path()), std::nullopt);

  GitSandbox::git(repo, {"remote", "add", "origin", "git@github.com:acme/widgets.git"});
  TempDir empty_bin;
  ScopedEnv no_git("PATH", empty_bin.path().string());
  EXPECT_EQ(git_detector::detect_from_git_remote(repo), std::nullopt);
  EXPECT_EQ(git_detector::repo_toplevel(repo), std::nullopt);
  EXPECT_EQ(git_detector::status_snapshot(repo), GitStatusSnapshot{});
}

// --- .agent/config.yml -------------------------------------------------------------------------

class DetectProjectTest : public GitDetectorTest {
 protected:
  void SetUp() override {
    GitSandbox::init_repo(repo, false);
    GitSandbox::git(repo, {"remote", "add", "origin", "git@github.com:remote-org/remote-project.git"});
  }
  void write_config(std::string_view text) { write_file(repo / ".agent" / "config.yml", text); }
  std::optional<DetectedProject> detect_in(const fs::path& dir) {
    ScopedCwd cwd(dir);
    return git_detector::detect_project();
  }
  // The error that detection in `dir` fails with, or none when it does not fail.
  std::optional<AppError> failure_in(const fs::path& dir) {
    try {
      detect_in(dir);
    } catch (const AppError& error) {
      return error;
    }
    return std::nullopt;
  }

  const DetectedProject from_git =
      from_remote("remote-org", "remote-project", "git@github.com:remote-org/remote-project.git");
};

TEST_F(DetectProjectTest, ConfigNamingOrgAndProjectWinsOverTheRemote) {
  write_config("org: acme\nproject: widgets\norganization_slug: acme-inc\nextra: [1, 2]\n");
  EXPECT_EQ(detect_in(repo), (DetectedProject{"acme", "widgets", "acme-inc", std::nullopt}));

  write_config("org: \"\"\nproject: '123'\norganization_slug: 7\n");
  EXPECT_EQ(detect_in(repo), (DetectedProject{"", "123", std::nullopt, std::nullopt}));

  write_config("!config\norg: !!str 42\nproject: !custom widgets\n");
  EXPECT_EQ(detect_in(repo), (DetectedProject{"42", "widgets", std::nullopt, std::nullopt}));
}

TEST_F(DetectProjectTest, ConfigWithoutUsableOrgAndProjectFallsBackToTheRemote) {
  const std::vector<std::string> documents = {
      "org: acme\n",                   // only org
      "org: acme\nproject: 123\n",     // a number is no project
      "org: acme\nproject: true\n",    // nor a boolean
      "org: acme\nproject: ~\n",       // nor null
      "org: acme\nproject: [a, b]\n",  // nor a list
      "- org\n- project\n",            // the document is a list
      "just a scalar\n",
      "",
  };
  for (const auto& document : documents) {
    write_config(document);
    EXPECT_EQ(detect_in(repo), from_git) << document;
  }
}

TEST_F(DetectProjectTest, InvalidConfigFailsEvenWithARemote) {
  write_config("org: [acme\nproject: widgets\n");
  auto syntax_error = failure_in(repo);
  ASSERT_TRUE(syntax_error.has_value());
  EXPECT_EQ(syntax_error->kind(), AppError::Kind::Yaml);
  EXPECT_TRUE(syntax_error->message().starts_with("YAML error: ")) << syntax_error->message();

  write_config("org: a\nproject: b\n---\norg: c\nproject: d\n");
  auto two_documents = failure_in(repo);
  ASSERT_TRUE(two_documents.has_value());
  EXPECT_EQ(two_documents->kind(), AppError::Kind::Yaml);
}

TEST_F(DetectProjectTest, UnreadableConfigFailsWithIo) {
  write_config("org: acme\nproject: \xff\xfe\n");
  auto invalid_utf8 = failure_in(repo);
  ASSERT_TRUE(invalid_utf8.has_value());
  EXPECT_EQ(invalid_utf8->kind(), AppError::Kind::Io);

  fs::remove(repo / ".agent" / "config.yml");
  fs::create_directories(repo / ".agent" / "config.yml");
  auto directory = failure_in(repo);
  ASSERT_TRUE(directory.has_value());
  EXPECT_EQ(directory->kind(), AppError::Kind::Io);
}

TEST_F(DetectProjectTest, LooksOnlyInTheWorkingDirectory) {
  write_config("org: acme\nproject: widgets\n");
  fs::create_directories(repo / "sub");
  EXPECT_EQ(detect_in(repo / "sub"), from_git);
  EXPECT_EQ(detect_in(temp.path()), std::nullopt);
}

// --- Top level and component -------------------------------------------------------------------

TEST(ComponentFromPath, ClassifiesTheFirstMeaningfulComponent) {
  struct Case {
    std::string path;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"/top/apps/web/src", "dashboard"},
      {"/top/packages/lib/utils", "utils"},
      {"/top/services/server/handlers", "api"},
      {"/top/backend", "api"},
      {"/top/api", "api"},
      {"/top/src/client", "dashboard"},
      {"/top/frontend", "dashboard"},
      {"/top/dashboard", "dashboard"},
      {"/top/cmd/tool", "cli"},
      {"/top/tools", "cli"},
      {"/top/cli/", "cli"},
      {"/top/Server", "Server"},  // case-sensitive
      {"/top/apps", std::nullopt},
      {"/top/src/lib", std::nullopt},
      {"/top", std::nullopt},
      {"/top/", std::nullopt},
      {"/topper/web", std::nullopt},  // a prefix of the text is not a prefix of components
      {"/elsewhere/web", std::nullopt},
      {"/top/\xff\xfe/docs", "docs"},  // a name that is not UTF-8 is skipped
  };
  for (const auto& row : cases) {
    EXPECT_EQ(component_from_path(row.path, "/top"), row.expected) << row.path;
  }
  EXPECT_EQ(component_from_path("top/web", "top"), "dashboard");
  EXPECT_EQ(component_from_path("/top/web", "/top/"), "dashboard");
}

TEST_F(GitDetectorTest, FindsTheTopLevelAndTheComponentOfTheWorkingDirectory) {
  GitSandbox::init_repo(repo);
  fs::path nested = repo / "apps" / "web" / "src";
  fs::create_directories(nested);
  EXPECT_EQ(git_detector::repo_toplevel(nested), repo);
  EXPECT_EQ(git_detector::repo_toplevel(temp.path()), std::nullopt);
  {
    ScopedCwd cwd(nested);
    EXPECT_EQ(git_detector::detect_component(), "dashboard");
  }
  {
    ScopedCwd cwd(repo);
    EXPECT_EQ(git_detector::detect_component(), std::nullopt);
  }
  ScopedCwd cwd(temp.path());
  EXPECT_EQ(git_detector::detect_component(), std::nullopt);
}

// --- Status snapshot ---------------------------------------------------------------------------

TEST_F(GitDetectorTest, SnapshotOfACleanRepositoryWithoutUpstream) {
  GitSandbox::init_repo(repo);
  GitStatusSnapshot snapshot = git_detector::status_snapshot(repo);
  EXPECT_EQ(snapshot.branch, "main");
  EXPECT_EQ(snapshot.commit, GitSandbox::git(repo, {"rev-parse", "--short=7", "HEAD"}));
  EXPECT_GE(snapshot.commit->size(), 7u);
  EXPECT_EQ(snapshot.staged, 0u);
  EXPECT_EQ(snapshot.modified, 0u);
  EXPECT_EQ(snapshot.dirty, false);
  EXPECT_EQ(snapshot.ahead, std::nullopt);
  EXPECT_EQ(snapshot.behind, std::nullopt);
}

TEST_F(GitDetectorTest, SnapshotCountsStagedModifiedAndUntrackedEntries) {
  GitSandbox::init_repo(repo);
  GitSandbox::commit_file(repo, "both.txt", "one\n");
  GitSandbox::commit_file(repo, "worktree.txt", "one\n");

  write_file(repo / "untracked.txt", "new\n");
  GitStatusSnapshot only_untracked = git_detector::status_snapshot(repo);
  EXPECT_EQ(only_untracked.staged, 0u);
  EXPECT_EQ(only_untracked.modified, 0u);
  EXPECT_EQ(only_untracked.dirty, true);

  write_file(repo / "both.txt", "two\n");  // staged, then changed again: MM
  GitSandbox::git(repo, {"add", "both.txt"});
  write_file(repo / "both.txt", "three\n");
  write_file(repo / "added.txt", "new\n");  // A
  GitSandbox::git(repo, {"add", "added.txt"});
  write_file(repo / "worktree.txt", "two\n");  // " M"
  GitStatusSnapshot snapshot = git_detector::status_snapshot(repo);
  EXPECT_EQ(snapshot.staged, 2u);
  EXPECT_EQ(snapshot.modified, 2u);
  EXPECT_EQ(snapshot.dirty, true);
}

TEST_F(GitDetectorTest, SnapshotCountsCommitsAheadAndBehindTheUpstream) {
  fs::path upstream = temp / "upstream.git";
  GitSandbox::git(temp.path(), {"init", "-q", "--bare", "-b", "main", upstream.string()});
  GitSandbox::init_repo(repo);
  GitSandbox::git(repo, {"remote", "add", "origin", upstream.string()});
  GitSandbox::git(repo, {"push", "-q", "-u", "origin", "main"});

  fs::path other = temp / "other";
  GitSandbox::git(temp.path(), {"clone", "-q", upstream.string(), other.string()});
  GitSandbox::commit_file(other, "theirs.txt", "theirs\n");
  GitSandbox::git(other, {"push", "-q", "origin", "main"});

  GitSandbox::commit_file(repo, "mine1.txt", "mine\n");
  GitSandbox::commit_file(repo, "mine2.txt", "mine\n");
  GitSandbox::git(repo, {"fetch", "-q", "origin"});

  GitStatusSnapshot snapshot = git_detector::status_snapshot(repo);
  EXPECT_EQ(snapshot.ahead, 2u);
  EXPECT_EQ(snapshot.behind, 1u);
  EXPECT_EQ(snapshot.branch, "main");
  EXPECT_EQ(snapshot.dirty, false);
}

TEST_F(GitDetectorTest, SnapshotOfADetachedHeadHasACommitButNoBranch) {
  GitSandbox::init_repo(repo);
  GitSandbox::git(repo, {"checkout", "-q", "--detach"});
  GitStatusSnapshot snapshot = git_detector::status_snapshot(repo);
  EXPECT_EQ(snapshot.branch, std::nullopt);
  EXPECT_TRUE(snapshot.commit.has_value());
}

TEST_F(GitDetectorTest, SnapshotOfARepositoryWithoutCommitsOrOutsideOne) {
  GitSandbox::init_repo(repo, false);
  write_file(repo / "new.txt", "new\n");
  GitStatusSnapshot empty_repo = git_detector::status_snapshot(repo);
  EXPECT_EQ(empty_repo.commit, std::nullopt);
  EXPECT_EQ(empty_repo.staged, 0u);
  EXPECT_EQ(empty_repo.dirty, true);
  EXPECT_EQ(empty_repo.ahead, std::nullopt);

  EXPECT_EQ(git_detector::status_snapshot(temp.path()), GitStatusSnapshot{});
}

}  // namespace
}  // namespace vantrel::services
