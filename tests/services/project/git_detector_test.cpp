#include "services/project/git_detector.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "errors/app_error.hpp"
#include "runtime/process.hpp"
#include "services/project/repo_cache.hpp"
#include "support/scoped_cwd.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_env.hpp"
#include "support/temp_git_repo.hpp"

namespace vantrel::services {
namespace {

namespace fs = std::filesystem;
using git_detector::component_from_path;
using vantrel::testing::ScopedCwd;
using vantrel::testing::ScopedEnv;
using vantrel::testing::TempDir;
using vantrel::testing::TempGitRepo;
using vantrel::testing::TempHome;

class GitDetectorTest : public ::testing::Test {
 protected:
  // The git that the code under test runs reads no configuration of the machine or the user.
  GitDetectorTest() { home.set_env("GIT_CONFIG_NOSYSTEM", "1"); }

  void commit_readme() {
    git_repo.write_file("README.md", "readme\n");
    git_repo.commit("first");
  }
  void commit_file(const std::string& name, const std::string& content) {
    git_repo.write_file(name, content);
    git_repo.commit("change " + name);
  }

  TempHome home;
  TempDir temp;          // outside every repository
  TempGitRepo git_repo;  // on branch "main", no commit yet
  const fs::path repo = git_repo.path();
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
  const std::vector<RemoteCase> cases = {
      {"git@github.com:acme/widgets.git", from_remote("acme", "widgets", "git@github.com:acme/widgets.git")},
      {"https://github.com/acme/widgets", from_remote("acme", "widgets", "https://github.com/acme/widgets")},
      {"https://github.com/acme/widgets.git", from_remote("acme", "widgets", "https://github.com/acme/widgets.git")},
      {"http://git.local/acme/widgets.git", from_remote("acme", "widgets", "http://git.local/acme/widgets.git")},
      // Credentials are gone from what the caller gets; org and project are the same.
      {"https://user:tok@github.com/acme/widgets.git",
       from_remote("acme", "widgets", "https://github.com/acme/widgets.git")},
      {"https://ghp_secret@github.com/acme/widgets", from_remote("acme", "widgets", "https://github.com/acme/widgets")},
      {"https://gitlab.example/acme/web.git?private_token=glpat-secret",
       from_remote("acme", "web", "https://gitlab.example/acme/web.git")},
      {"https://gitlab.example/acme/web.git#token", from_remote("acme", "web", "https://gitlab.example/acme/web.git")},
      // One ".git" is left out; a second stays in the project.
      {"git@github.com:acme/widgets.git.git",
       from_remote("acme", "widgets.git", "git@github.com:acme/widgets.git.git")},
      // Surrounding white space is trimmed before matching.
      {"  git@github.com:acme/widgets.git  ", from_remote("acme", "widgets", "git@github.com:acme/widgets.git")},
      // Only two path segments and only the two forms are recognised.
      {"https://gitlab.com/group/sub/widgets.git", std::nullopt},
      {"ssh://git@github.com/acme/widgets.git", std::nullopt},
      {"/srv/git/widgets.git", std::nullopt},
      {"git@github.com:widgets.git", std::nullopt},
  };
  for (const auto& row : cases) {
    git_repo.git({"config", "remote.origin.url", row.url});
    EXPECT_EQ(git_detector::detect_from_git_remote(repo), row.expected) << row.url;
  }
}

TEST_F(GitDetectorTest, NoRemoteNoRepositoryOrNoGitGivesNone) {
  EXPECT_EQ(git_detector::detect_from_git_remote(repo), std::nullopt);
  EXPECT_EQ(git_detector::detect_from_git_remote(temp.path()), std::nullopt);

  git_repo.add_remote("origin", "git@github.com:acme/widgets.git");
  TempDir empty_bin;
  ScopedEnv no_git("PATH", empty_bin.path().string());
  EXPECT_EQ(git_detector::detect_from_git_remote(repo), std::nullopt);
  EXPECT_EQ(git_detector::repo_toplevel(repo), std::nullopt);
  EXPECT_EQ(git_detector::status_snapshot(repo), GitStatusSnapshot{});
}

// --- .agent/config.yml -------------------------------------------------------------------------

class DetectProjectTest : public GitDetectorTest {
 protected:
  void SetUp() override { git_repo.add_remote("origin", "git@github.com:remote-org/remote-project.git"); }
  void write_config(std::string_view text) { git_repo.write_file(".agent/config.yml", text); }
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

// A clone can commit the file as a link to a device or a FIFO: detection fails at once with the
// reason, without waiting for input that never comes or reading without end.
TEST_F(DetectProjectTest, ConfigThatIsADeviceOrAFifoFailsAtOnce) {
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  fs::path config = repo / ".agent" / "config.yml";
  for (const fs::path& target :
       {fs::path("/dev/zero"), fs::path("/proc/self/fd/" + std::to_string(pipe_ends[0])), repo / "fifo"}) {
    fs::remove_all(config);
    fs::create_directories(config.parent_path());
    if (target == repo / "fifo") {
      ASSERT_EQ(::mkfifo(config.c_str(), 0600), 0);
    } else {
      fs::create_symlink(target, config);
    }
    auto failure = failure_in(repo);
    ASSERT_TRUE(failure.has_value()) << target;
    EXPECT_EQ(failure->kind(), AppError::Kind::Io);
    EXPECT_EQ(failure->message(), "IO error: path " + config.string() + " is not a regular file; refusing to use");
  }
  ::close(pipe_ends[0]);
  ::close(pipe_ends[1]);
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
  commit_readme();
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

// The top level is the path git names, byte for byte: a name that is not UTF-8, or that ends in
// a space, is still the repository's own directory (not a new one made from a lossy or trimmed
// form of it).
TEST(RepoToplevel, KeepsTheBytesOfTheRepositoryPath) {
  TempDir temp;
  for (std::string name : {std::string("bad\xff"
                                       "byte"),
                           std::string(" spaced name "), std::string("tab\tin")}) {
    fs::path repo = temp.path() / name;
    fs::create_directories(repo / "web");
    vantrel::runtime::ProcessResult init = vantrel::runtime::run_process("git", {"init", "-q"}, {.cwd = repo});
    ASSERT_TRUE(init.succeeded()) << init.stderr_text;
    std::optional<fs::path> top = git_detector::repo_toplevel(repo / "web");
    ASSERT_EQ(top, repo) << name;
    ASSERT_TRUE(RepoCache::for_repository("r1", "git@h:o/r.git").save(*top));  // as the launch links it
    EXPECT_TRUE(fs::is_regular_file(repo / ".vantrel" / "config.toml")) << name;
    ScopedCwd cwd(repo / "web");
    EXPECT_EQ(git_detector::detect_component(), "dashboard") << name;
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), {}), 3) << "a directory of another name appeared";
}

// --- Status snapshot ---------------------------------------------------------------------------

TEST_F(GitDetectorTest, SnapshotOfACleanRepositoryWithoutUpstream) {
  commit_readme();
  GitStatusSnapshot snapshot = git_detector::status_snapshot(repo);
  EXPECT_EQ(snapshot.branch, "main");
  EXPECT_EQ(snapshot.commit, git_repo.git_line({"rev-parse", "--short=7", "HEAD"}));
  EXPECT_GE(snapshot.commit->size(), 7u);
  EXPECT_EQ(snapshot.staged, 0u);
  EXPECT_EQ(snapshot.modified, 0u);
  EXPECT_EQ(snapshot.dirty, false);
  EXPECT_EQ(snapshot.ahead, std::nullopt);
  EXPECT_EQ(snapshot.behind, std::nullopt);
}

TEST_F(GitDetectorTest, SnapshotCountsStagedModifiedAndUntrackedEntries) {
  commit_readme();
  commit_file("both.txt", "one\n");
  commit_file("worktree.txt", "one\n");

  git_repo.write_file("untracked.txt", "new\n");
  GitStatusSnapshot only_untracked = git_detector::status_snapshot(repo);
  EXPECT_EQ(only_untracked.staged, 0u);
  EXPECT_EQ(only_untracked.modified, 0u);
  EXPECT_EQ(only_untracked.dirty, true);

  git_repo.write_file("both.txt", "two\n");  // staged, then changed again: MM
  git_repo.git({"add", "both.txt"});
  git_repo.write_file("both.txt", "three\n");
  git_repo.write_file("added.txt", "new\n");  // A
  git_repo.git({"add", "added.txt"});
  git_repo.write_file("worktree.txt", "two\n");  // " M"
  GitStatusSnapshot snapshot = git_detector::status_snapshot(repo);
  EXPECT_EQ(snapshot.staged, 2u);
  EXPECT_EQ(snapshot.modified, 2u);
  EXPECT_EQ(snapshot.dirty, true);
}

TEST_F(GitDetectorTest, SnapshotCountsCommitsAheadAndBehindTheUpstream) {
  const std::string upstream = (temp.path() / "upstream.git").string();
  git_repo.git({"init", "-q", "--bare", "-b", "main", upstream});
  commit_readme();
  git_repo.add_remote("origin", upstream);
  git_repo.git({"push", "-q", "-u", "origin", "main"});

  TempGitRepo other;  // a second clone that pushes one commit
  other.add_remote("origin", upstream);
  other.git({"pull", "-q", "origin", "main"});
  other.write_file("theirs.txt", "theirs\n");
  other.commit("change theirs.txt");
  other.git({"push", "-q", "origin", "main"});

  commit_file("mine1.txt", "mine\n");
  commit_file("mine2.txt", "mine\n");
  git_repo.git({"fetch", "-q", "origin"});

  GitStatusSnapshot snapshot = git_detector::status_snapshot(repo);
  EXPECT_EQ(snapshot.ahead, 2u);
  EXPECT_EQ(snapshot.behind, 1u);
  EXPECT_EQ(snapshot.branch, "main");
  EXPECT_EQ(snapshot.dirty, false);
}

TEST_F(GitDetectorTest, SnapshotOfADetachedHeadHasACommitButNoBranch) {
  commit_readme();
  git_repo.git({"checkout", "-q", "--detach"});
  GitStatusSnapshot snapshot = git_detector::status_snapshot(repo);
  EXPECT_EQ(snapshot.branch, std::nullopt);
  EXPECT_TRUE(snapshot.commit.has_value());
}

TEST_F(GitDetectorTest, SnapshotOfARepositoryWithoutCommitsOrOutsideOne) {
  git_repo.write_file("new.txt", "new\n");
  GitStatusSnapshot empty_repo = git_detector::status_snapshot(repo);
  EXPECT_EQ(empty_repo.commit, std::nullopt);
  EXPECT_EQ(empty_repo.staged, 0u);
  EXPECT_EQ(empty_repo.dirty, true);
  EXPECT_EQ(empty_repo.ahead, std::nullopt);

  EXPECT_EQ(git_detector::status_snapshot(temp.path()), GitStatusSnapshot{});
}

}  // namespace
}  // namespace vantrel::services
