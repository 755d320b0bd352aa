// `vantrel init` for one repository and for a workspace of repositories, against the fake service.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "commands/init/ignore_files.hpp"
#include "commands/init/init.hpp"
#include "output/local_ignore.hpp"
#include "runtime/lazy_runtime.hpp"
#include "runtime/process.hpp"
#include "services/project/agent_config_file.hpp"
#include "services/sign_in/sign_in_fixture.hpp"
#include "support/files.hpp"
#include "support/scoped_cwd.hpp"
#include "support/temp_git_repo.hpp"

namespace vantrel::commands::init {
namespace {

namespace fs = std::filesystem;

TEST(InitNames, RepositoryPathsOfRemotes) {
  const std::vector<std::pair<std::string_view, std::optional<std::string_view>>> cases{
      {"git@github.com:acme/api.git", "acme/api"},
      {"git@host:acme/api.git.git", "acme/api"},
      {"https://gitlab.example/group/sub/web", "group/sub/web"},
      {"ssh://git@host:2222/team/tool.git", "team/tool"},
      {"https://user@host/a/b.git", "a/b"},
      {"https://host", std::nullopt},
      {"https://host/.git", std::nullopt},
      {"/srv/git/local.git", std::nullopt},
      {"git", std::nullopt},
  };
  for (const auto& [url, path] : cases) EXPECT_EQ(repo_path_from_remote(url), path) << url;
}

TEST(InitNames, Slugs) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"My Web App", "my-web-app"},
      {"__Data--Lake__", "data-lake"},
      {"Café Büro", "café-büro"},
      {"!!!", ""},
      {"   ", ""},
      {"ΣΊΣΥΦΟΣ 2", "σίσυφος-2"},
  };
  for (const auto& [name, slug] : cases) EXPECT_EQ(slugify(name), slug) << name;
}

// Values that would read back as something else are quoted; ordinary names stay as they are.
TEST(InitNames, ConfigValuesReadBackAsTheSameStrings) {
  testing::TempDir dir;
  for (const std::string value : {"widgets", "2048", "true", "null", "1e3", "~", "-x", "a: b", "a #b", "@me",
                                  "x:", "tab\there", "quote\"back\\slash", "my-app_2.0"}) {
    testing::write_file(dir.path() / ".agent" / "config.yml", services::agent_config_text("acme", value));
    const auto read = services::read_agent_config_project(dir.path());
    ASSERT_TRUE(read) << value;
    EXPECT_EQ(read->project, value);
  }
  EXPECT_EQ(services::agent_config_text("acme", "widgets"),
            "# vantrel project configuration\norg: acme\nproject: widgets\n");
  EXPECT_EQ(services::agent_config_text("acme", "2048"),
            "# vantrel project configuration\norg: acme\nproject: \"2048\"\n");
}

// `.gitignore` is the user's file: any bytes, any line ends; only the line is appended.
TEST(IgnoreFiles, TheCacheLineIsAppendedAndEveryOtherByteKept) {
  const std::string binary = std::string("secrets/\n*.key\n\xff\xfe\x00 latin1 caf\xe9", 30);
  struct Case {
    std::optional<std::string> before;  // none: no file
    std::string after;
  };
  const std::vector<Case> cases{
      {std::nullopt, ".vantrel/\n"},
      {"", ".vantrel/\n"},
      {binary, binary + "\n.vantrel/\n"},
      {binary + "\n", binary + "\n.vantrel/\n"},
      {"node_modules/\r\n  .vantrel/ \r\n", "node_modules/\r\n  .vantrel/ \r\n"},
      {"\xff.vantrel/\n", "\xff.vantrel/\n.vantrel/\n"},
      {".vantrel", ".vantrel\n.vantrel/\n"},
  };
  for (const Case& c : cases) {
    testing::TempDir dir;
    const fs::path path = dir.path() / ".gitignore";
    if (c.before) {
      testing::write_file(path, *c.before);
      fs::permissions(path, fs::perms(0640));
    }
    EXPECT_FALSE(ignore_cache_directory(dir.path()));
    EXPECT_EQ(testing::read_file(path), c.after) << testing::read_file(path);
    if (c.before) {
      EXPECT_EQ(testing::file_mode(path), 0640u);
    }
  }
}

// A link, a directory, a FIFO: refused with a message, and nothing written anywhere.
TEST(IgnoreFiles, WhatCannotBeReadIsRefusedUntouched) {
  testing::TempDir dir;
  testing::TempDir elsewhere;
  const fs::path path = dir.path() / ".gitignore";
  const fs::path target = elsewhere.path() / "rules";
  testing::write_file(target, "secrets/\n");
  auto refused = [&](std::string_view expected) {
    try {
      ignore_cache_directory(dir.path());
    } catch (const AppError& error) {
      EXPECT_NE(error.message().find(expected), std::string::npos) << error.message();
      return;
    }
    ADD_FAILURE() << "not refused: " << expected;
  };
  fs::create_symlink(target, path);
  refused("is a symbolic link: refusing to change it");
  EXPECT_TRUE(fs::is_symlink(path));
  EXPECT_EQ(testing::read_file(target), "secrets/\n");
  fs::remove(path);
  fs::create_directory(path);
  refused("Cannot read");
  fs::remove(path);
  ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
  refused("Cannot read");
  EXPECT_TRUE(fs::is_fifo(path));
}

// `.vantrel/.gitignore` at git's real boundary: logs, caches and the registry stay out, the link
// file stays committable; one that is there already is kept; a linked `.vantrel` is not written.
TEST(IgnoreFiles, TheLocalIgnoreFileKeepsMachineFilesOutOfGit) {
  testing::TempGitRepo repo;
  testing::ScopedCwd cwd(repo.path());
  EXPECT_FALSE(write_local_ignore(".vantrel"));
  for (const std::string file : {"debug-20260101-120000.log", "debug-latest.log", "cache/hashes.json",
                                 "cache/last-sync.json", "lsp-leader.json", "instances/abc.json", "config.toml"}) {
    repo.write_file(fs::path(".vantrel") / file, "x");
  }
  EXPECT_EQ(repo.git({"status", "--porcelain", "--untracked-files=all"}),
            "?? .vantrel/.gitignore\n?? .vantrel/config.toml\n");

  testing::write_file(repo.path() / ".vantrel/.gitignore", "mine\n");
  EXPECT_FALSE(write_local_ignore(".vantrel"));
  EXPECT_EQ(testing::read_file(repo.path() / ".vantrel/.gitignore"), "mine\n");

  testing::TempGitRepo cloned;
  testing::TempDir outside;
  fs::create_directory_symlink(outside.path(), cloned.path() / ".vantrel");
  testing::ScopedCwd in_clone(cloned.path());
  const auto failure = write_local_ignore(".vantrel");
  ASSERT_TRUE(failure);
  EXPECT_NE(failure->find("symbolic link"), std::string::npos) << *failure;
  EXPECT_TRUE(fs::is_empty(outside.path()));
}

class InitCommand : public services::sign_in_test::SignInFixture {
 protected:
  CommandContext context() {
    return CommandContext{.runtime = runtime, .terminal = terminal, .connect = [this] {
                            return ServiceConnection{api, auth};
                          }};
  }

  runtime::LazyRuntime runtime{{.io_threads = 1, .blocking_threads = 1}};
};

TEST_F(InitCommand, WritesTheRepositoryConfigOnce) {
  testing::TempGitRepo repo;
  repo.add_remote("origin", "git@h:acme/widgets.git");
  testing::ScopedCwd cwd(repo.path());
  CommandContext run_context = context();
  run(false, false, run_context);
  EXPECT_EQ(printed,
            "Detecting project from git remote...\n"
            "   Found: acme/widgets\n"
            "\nProject initialized!\n\nConfig file created: .agent/config.yml\n\nNext steps:\n"
            "  1. Run vantrel auth login to authenticate\n  2. Run vantrel code to start coding\n");
  EXPECT_EQ(testing::read_file(repo.path() / ".agent/config.yml"),
            "# vantrel project configuration\norg: acme\nproject: widgets\n");

  // A second run shows the file as it is, whatever it holds, and changes nothing.
  testing::write_file(repo.path() / ".agent/config.yml", "not: [yaml\n\x1b[31mred\n");
  printed.clear();
  run(false, false, run_context);
  EXPECT_EQ(printed,
            "Project already initialized\n\nConfig file: .agent/config.yml\n\nCurrent configuration:\n"
            "not: [yaml\n[31mred\n\n");
  EXPECT_EQ(fake.requests().size(), 0u);
}

TEST_F(InitCommand, IgnoresTheRepositorysMachineLocalFiles) {
  testing::TempGitRepo repo;
  repo.add_remote("origin", "git@h:acme/widgets.git");
  testing::ScopedCwd cwd(repo.path());
  CommandContext run_context = context();
  run(false, false, run_context);
  EXPECT_EQ(testing::read_file(repo.path() / ".vantrel/.gitignore"), output::kLocalIgnoreRules);
  // A project set up before the file existed gets it from a second run.
  fs::remove(repo.path() / ".vantrel/.gitignore");
  run(false, false, run_context);
  EXPECT_EQ(testing::read_file(repo.path() / ".vantrel/.gitignore"), output::kLocalIgnoreRules);
  EXPECT_EQ(terminal.errors, "");
}

TEST_F(InitCommand, QuotesANumericProjectAndRefusesWhatItCannotDetect) {
  testing::TempGitRepo repo;
  repo.add_remote("origin", "https://h/acme/2048.git");
  testing::ScopedCwd cwd(repo.path());
  CommandContext run_context = context();
  run(false, false, run_context);
  const auto detected = services::git_detector::detect_project();
  ASSERT_TRUE(detected);
  EXPECT_EQ(detected->project, "2048");

  testing::TempGitRepo bare;
  testing::ScopedCwd in_bare(bare.path());
  try {
    run(false, false, run_context);
    FAIL() << "no error";
  } catch (const AppError& error) {
    EXPECT_EQ(error.message(), "Git error: Could not detect project from git remote. Please configure manually.");
  }
  EXPECT_FALSE(fs::exists(bare.path() / ".agent"));
}

// A clone that makes `.agent` a link cannot have the file written outside the repository.
TEST_F(InitCommand, NeverWritesThroughALinkedAgentDirectory) {
  testing::TempGitRepo repo;
  testing::TempDir outside;
  repo.add_remote("origin", "git@h:acme/widgets.git");
  fs::create_directory_symlink(outside.path(), repo.path() / ".agent");
  testing::ScopedCwd cwd(repo.path());
  CommandContext run_context = context();
  EXPECT_THROW(run(false, false, run_context), AppError);
  EXPECT_FALSE(fs::exists(outside.path() / "config.yml"));
}

TEST_F(InitCommand, SetsUpAWorkspaceOfRepositories) {
  sign_in(7200);
  testing::TempDir workspace;
  const fs::path dir = workspace.path() / "fleet";
  auto make_repo = [&](const std::string& name, std::optional<std::string> remote) {
    const fs::path path = dir / name;
    fs::create_directories(path);
    runtime::run_process("git", {"init", "-q", path.string()});
    if (remote) runtime::run_process("git", {"-C", path.string(), "remote", "add", "origin", *remote});
  };
  make_repo("api", "git@h:acme/api.git");
  make_repo("web", "https://deploy:s3cret@gitlab.example/group/sub/web?private_token=t");
  make_repo("norem", std::nullopt);
  make_repo(".hidden", "git@h:acme/hidden.git");
  fs::create_directory_symlink(dir / "api", dir / "link");
  testing::write_file(dir / "plain", "x");
  testing::write_file(dir / ".gitignore", "node_modules/\n\xff\xfesecrets/");

  fake.on("GET", "/api/v1/organizations")
      .reply(200, R"({"data":[{"id":"o1","name":"Acme","slug":"acme"},{"id":"o2","name":"Beta","slug":"beta"}]})");
  fake.on("POST", "/api/v1/o1/projects")
      .reply(200, R"({"data":{"id":"p1","name":"fleet","slug":"fleet","organization_id":"o1"}})");
  fake.on("POST", "/api/v1/o1/projects/p1/repos")
      .reply(200, R"({"data":{"id":"r1","name":"api","remote_url":"x","project_id":"p1","organization_id":"o1"}})");
  fake.on("GET", "/api/v1/o1/playbooks/for_stacks").reply(200, R"({"data":[]})");

  testing::ScopedCwd cwd(dir);
  init_workspace(dir, /*yes=*/true, terminal, [this] { return ServiceConnection{api, auth}; });
  EXPECT_NE(printed.find("\u2713 Created workspace: fleet\n"), std::string::npos) << printed;
  EXPECT_NE(
      printed.find("Found 3 repositories:\n   \u2022 api (acme/api)\n   \u2022 norem\n   \u2022 web (group/sub/web)\n"
                   "\n   \u2713 Linked: api\n   ~ Skipped norem (no git remote)\n   \u2713 Linked: web\n"
                   "   2 repositories linked\n"),
      std::string::npos)
      << printed;
  EXPECT_EQ(printed.find("s3cret"), std::string::npos);

  const auto project = fake.requests("POST", "/api/v1/o1/projects");
  ASSERT_EQ(project.size(), 1u);
  EXPECT_EQ(project[0].json()["project"]["project_type"], "workspace");
  EXPECT_EQ(project[0].json()["project"]["slug"], "fleet");
  const auto links = fake.requests("POST", "/api/v1/o1/projects/p1/repos");
  ASSERT_EQ(links.size(), 2u);
  EXPECT_EQ(links[0].json()["repository"]["name"], "api");
  EXPECT_EQ(links[1].json()["repository"]["name"], "web");
  EXPECT_EQ(links[1].json()["repository"]["remote_url"], "https://gitlab.example/group/sub/web");

  EXPECT_EQ(testing::read_file(dir / ".gitignore"), "node_modules/\n\xff\xfesecrets/\n.vantrel/\n");
  EXPECT_NE(testing::read_file(dir / ".vantrel/config.toml").find("[workspace]"), std::string::npos);

  // Again: the workspace is known, nothing is asked of the service.
  fake.clear_requests();
  printed.clear();
  init_workspace(dir, true, terminal, [this] { return ServiceConnection{api, auth}; });
  EXPECT_NE(printed.find("\u26a0 Workspace already initialized: fleet\n"), std::string::npos) << printed;
  EXPECT_EQ(fake.requests().size(), 0u);
}

// A `.gitignore` that cannot be appended to safely stops the workspace before the service is asked.
TEST_F(InitCommand, AWorkspaceWithAnUnusableGitignoreStopsFirst) {
  sign_in(7200);
  testing::TempDir dir;
  testing::TempDir elsewhere;
  testing::write_file(elsewhere.path() / "rules", "secrets/\n");
  fs::create_symlink(elsewhere.path() / "rules", dir.path() / ".gitignore");
  testing::ScopedCwd cwd(dir.path());
  EXPECT_THROW(init_workspace(dir.path(), true, terminal, [this] { return ServiceConnection{api, auth}; }), AppError);
  EXPECT_EQ(fake.requests().size(), 0u);
  EXPECT_FALSE(fs::exists(dir.path() / ".vantrel"));
  EXPECT_EQ(testing::read_file(elsewhere.path() / "rules"), "secrets/\n");
}

TEST_F(InitCommand, WorkspaceNamesAndPromptsThatEndIt) {
  sign_in(7200);
  fake.on("GET", "/api/v1/organizations")
      .reply(200, R"({"data":[{"id":"o1","name":"Acme","slug":"acme"},{"id":"o2","name":"Beta","slug":"beta"}]})");
  testing::TempDir dir;
  auto failure = [&](std::vector<std::optional<std::size_t>> choices, std::vector<std::optional<std::string>> texts) {
    terminal.choices = std::move(choices);
    terminal.texts = std::move(texts);
    try {
      init_workspace(dir.path(), false, terminal, [this] { return ServiceConnection{api, auth}; });
    } catch (const AppError& error) {
      return error.is(AppError::Kind::Cancelled) ? std::string("cancelled") : error.message();
    }
    return std::string("no error");
  };
  EXPECT_EQ(failure({std::nullopt}, {}), "cancelled");
  EXPECT_EQ(failure({1}, {std::nullopt}), "cancelled");
  EXPECT_EQ(failure({1}, {"!!!"}), "Workspace name must contain at least one alphanumeric character.");
  EXPECT_EQ(fake.count("POST", "/api/v1/o2/projects"), 0u);
  EXPECT_FALSE(fs::exists(dir.path() / ".vantrel"));
}

}  // namespace
}  // namespace vantrel::commands::init
