#include "services/project/repo_cache.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "output/debug_log.hpp"
#include "support/files.hpp"
#include "support/scoped_cwd.hpp"
#include "support/temp_env.hpp"

namespace vantrel::services {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using vantrel::testing::read_file;
using vantrel::testing::ScopedCwd;
using vantrel::testing::TempDir;
using vantrel::testing::write_file;

// Switches the process's debug log on, into a directory of its own, and reads back the
// records written since (without the time stamps and the session header).
class DebugLogCapture {
 public:
  DebugLogCapture() {
    ScopedCwd cwd(dir_.path());
    output::debug_logger::init(true);
    file_ = dir_.path() / *output::debug_logger::log_file_path();
  }
  std::vector<std::string> records() const {
    std::vector<std::string> records;
    std::istringstream lines(read_file(file_));
    for (std::string line; std::getline(lines, line);) {
      std::string body = line.substr(line.find("] ") + 2);
      if (!body.starts_with("[DEBUG]")) records.push_back(body);
    }
    return records;
  }

 private:
  TempDir dir_;
  fs::path file_;
};

class RepoCacheTest : public ::testing::Test {
 protected:
  fs::path file() const { return RepoCache::file_path(root.path()); }
  void write_cache(std::string_view text) { write_file(file(), text); }
  std::string file_text() const { return read_file(file()); }

  TempDir root;
  DebugLogCapture log;
};

const char* const time_stamp_pattern = "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(\\.[0-9]+)?\\+00:00";

// --- Writing a new file and reading it back ----------------------------------------------------

TEST_F(RepoCacheTest, NewRepositoryLinkIsWrittenInDeclaredOrderAndReadsBack) {
  EXPECT_EQ(RepoCache::load(root.path()), std::nullopt);
  EXPECT_THAT(log.records(), IsEmpty());

  RepoCache link = RepoCache::for_repository("repo-1", "git@github.com:acme/widgets.git");
  EXPECT_THAT(link.repository->linked_at, MatchesRegex(time_stamp_pattern));
  link.component = RepoCacheComponent{.detected = "api", .override = std::nullopt};
  ASSERT_TRUE(link.save(root.path()).ok());

  EXPECT_EQ(file_text(),
            "version = 1\n\n[repository]\nid = \"repo-1\"\nremote_url = "
            "\"git@github.com:acme/widgets.git\"\nlinked_at = \"" +
                link.repository->linked_at + "\"\n\n[component]\ndetected = \"api\"\n");
  EXPECT_EQ(RepoCache::load(root.path()), link);
  EXPECT_THAT(log.records(),
              ElementsAre("[REPO_CACHE] saved to " + file().string(), "[REPO_CACHE] loaded from " + file().string()));
}

TEST_F(RepoCacheTest, NewWorkspaceRecordIsWrittenInDeclaredOrder) {
  RepoCache workspace = RepoCache::for_workspace("p-1", "o-1", "acme", "Widgets \"team\"");
  ASSERT_TRUE(workspace.save(root.path()).ok());
  EXPECT_EQ(file_text(),
            "version = 1\n\n[workspace]\nproject_id = \"p-1\"\norganization_id = \"o-1\"\n"
            "organization_slug = \"acme\"\nname = \"Widgets \\\"team\\\"\"\ncreated_at = \"" +
                workspace.workspace->created_at + "\"\n");
  EXPECT_EQ(RepoCache::load(root.path()), workspace);
}

TEST_F(RepoCacheTest, EmptyComponentIsWrittenAsAnEmptyTable) {
  RepoCache cache;
  cache.component = RepoCacheComponent{};
  ASSERT_TRUE(cache.save(root.path()).ok());
  EXPECT_EQ(file_text(), "version = 1\n\n[component]\n");
  EXPECT_EQ(RepoCache::load(root.path()), cache);
}

// --- Reading -----------------------------------------------------------------------------------

TEST_F(RepoCacheTest, DocumentsThatAreNoCacheLoadAsNothingWithOneErrorLine) {
  const std::vector<std::string> documents = {
      "",
      "[repository]\nid = \"r\"\nremote_url = \"u\"\nlinked_at = \"t\"\n",  // no version
      "version = -1\n",
      "version = 4294967296\n",
      "version = 1.0\n",
      "version = \"1\"\n",
      "version = 1\n[repository]\nid = \"r\"\nremote_url = \"u\"\nlinked_at = 2026-01-02T03:04:05Z\n",
      "version = 1\n[repository]\nid = \"r\"\nremote_url = \"u\"\n",
      "version = 1\nrepository = \"r\"\n",
      "version = 1\ncomponent = 3\n",
      "version = 1\n[component]\ndetected = [\"api\"]\n",
      "version = 1\n[workspace]\nproject_id = \"p\"\norganization_id = \"o\"\norganization_slug = \"s\"\n"
      "created_at = \"t\"\n",
      "version = = 1\n",
  };
  for (const auto& document : documents) {
    write_cache(document);
    DebugLogCapture capture;
    EXPECT_EQ(RepoCache::load(root.path()), std::nullopt) << document;
    auto records = capture.records();
    ASSERT_EQ(records.size(), 1u) << document;
    EXPECT_THAT(records[0], MatchesRegex("\\[ERROR\\] \\[REPO_CACHE\\] failed to parse .*config\\.toml: .+"));
  }
}

TEST_F(RepoCacheTest, OtherVersionOrUnreadableFileLoadsAsNothing) {
  write_cache("version = 2\n[repository]\nid = \"r\"\nremote_url = \"u\"\nlinked_at = \"t\"\n");
  EXPECT_EQ(RepoCache::load(root.path()), std::nullopt);
  EXPECT_THAT(log.records(), ElementsAre("[REPO_CACHE] cache version mismatch: found 2, expected 1"));

  write_cache("version = 1\nname = \"\xff\"\n");
  DebugLogCapture capture;
  EXPECT_EQ(RepoCache::load(root.path()), std::nullopt);
  EXPECT_THAT(capture.records(), IsEmpty());
}

TEST_F(RepoCacheTest, ReadsInlineTablesAndIgnoresUnknownKeys) {
  write_cache(
      "version = 1\nowner = \"me\"\n"
      "repository = { id = \"r\", remote_url = \"git@h:o/r.git\", linked_at = \"t\", extra = 1 }\n"
      "[component]\noverride = \"web\"\nnote = \"x\"\n");
  RepoCache expected;
  expected.repository = RepoCacheRepository{"r", "git@h:o/r.git", "t"};
  expected.component = RepoCacheComponent{.detected = std::nullopt, .override = "web"};
  EXPECT_EQ(RepoCache::load(root.path()), expected);

  write_cache("version = 1\n");
  auto bare = RepoCache::load(root.path());
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(*bare, RepoCache{});
  EXPECT_EQ(bare->repository_id_for_remote("git@h:o/r.git"), std::nullopt);
}

// --- Saving into an existing document ----------------------------------------------------------

TEST_F(RepoCacheTest, SaveMergesIntoTheExistingDocumentInSortedLayout) {
  write_cache(
      "# my settings\n"
      "zeta = [1, 2]\nalpha = \"kept\"\nsingle = [\"one\"]\n\"a b\" = true\nmixed = [{ y = 2, x = 1 }, [3]]\n"
      "repository = { remote_url = \"old\", id = \"old\", linked_at = \"old\", extra = \"dropped\" }\n"
      "[component]\noverride = \"web\"\ndetected = \"old\"\n"
      "[tool.\"odd key\"]\nvalue = { b = 2, a = 1 }\n"
      "[[hooks]]\nname = \"first\"\n[[hooks]]\nname = \"second\"\n");
  RepoCache link = RepoCache::for_repository("repo-2", "https://github.com/acme/widgets");
  link.component = RepoCacheComponent{.detected = "api", .override = std::nullopt};
  ASSERT_TRUE(link.save(root.path()).ok());

  EXPECT_EQ(file_text(),
            "\"a b\" = true\nalpha = \"kept\"\nmixed = [\n    { x = 1, y = 2 },\n    [3],\n]\n"
            "single = [\"one\"]\nversion = 1\nzeta = [\n    1,\n    2,\n]\n"
            "\n[component]\ndetected = \"api\"\noverride = \"web\"\n"
            "\n[[hooks]]\nname = \"first\"\n\n[[hooks]]\nname = \"second\"\n"
            "\n[repository]\nid = \"repo-2\"\nlinked_at = \"" +
                link.repository->linked_at +
                "\"\nremote_url = \"https://github.com/acme/widgets\"\n"
                "\n[tool.\"odd key\".value]\na = 1\nb = 2\n");
  // The hand-set override survives; the record's link replaces the old one.
  RepoCache expected = link;
  expected.component->override = "web";
  EXPECT_EQ(RepoCache::load(root.path()), expected);
}

TEST_F(RepoCacheTest, OverrideOfTheRecordWinsAndAbsentTablesStay) {
  write_cache(
      "version = 7\n[repository]\nid = \"r\"\nremote_url = \"u\"\nlinked_at = \"t\"\n"
      "[component]\noverride = \"web\"\n");
  RepoCache cache;
  cache.component = RepoCacheComponent{.detected = std::nullopt, .override = "cli"};
  ASSERT_TRUE(cache.save(root.path()).ok());
  auto loaded = RepoCache::load(root.path());
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->version, 1u);
  EXPECT_EQ(loaded->repository, (RepoCacheRepository{"r", "u", "t"}));
  EXPECT_EQ(loaded->component, cache.component);

  RepoCache workspace = RepoCache::for_workspace("p", "o", "acme", "ws");
  ASSERT_TRUE(workspace.save(root.path()).ok());
  loaded = RepoCache::load(root.path());
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->repository, (RepoCacheRepository{"r", "u", "t"}));
  EXPECT_EQ(loaded->component, cache.component);
  EXPECT_EQ(loaded->workspace, workspace.workspace);
}

TEST_F(RepoCacheTest, SaveKeepsAFileItCannotReadAsTomlAndSaysSo) {
  for (const std::string original : {"this is = = not toml\n", "version = 1\nname = \"\xff\"\n"}) {
    write_cache(original);
    auto saved = RepoCache::for_repository("r", "git@h:o/r.git").save(root.path());
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error().kind(), AppError::Kind::Io);
    EXPECT_THAT(saved.error().message(), ::testing::HasSubstr("refusing to overwrite " + file().string()));
    EXPECT_EQ(file_text(), original);
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(file().parent_path()), {}), 1);
}

TEST_F(RepoCacheTest, SaveFailsWhenTheCacheDirectoryCannotBeMade) {
  write_file(root.path() / ".vantrel", "a file in the way");
  auto saved = RepoCache::for_workspace("p", "o", "s", "n").save(root.path());
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().kind(), AppError::Kind::Io);
  EXPECT_EQ(read_file(root.path() / ".vantrel"), "a file in the way");
  EXPECT_THAT(log.records(), IsEmpty());
}

// A cloned repository can commit `.vantrel` or its config.toml as links. A save must neither
// rewrite the file they name (another tool's, outside the repository) nor copy it into the
// repository by merging it.
TEST_F(RepoCacheTest, SaveRefusesToWriteThroughALink) {
  TempDir outside;
  fs::path elsewhere = outside.path() / "elsewhere";
  write_file(elsewhere / "config.toml", "another_tool = true\n");
  fs::path secret = outside.path() / "secret";
  write_file(secret, "token = \"s3cret\"\n");
  struct Case {
    std::function<void()> plant;
    fs::path link;
  };
  const Case cases[] = {
      {[&] { fs::create_directory_symlink(elsewhere, root.path() / ".vantrel"); }, root.path() / ".vantrel"},
      {[&] {
         fs::create_directory(root.path() / ".vantrel");
         fs::create_symlink(secret, file());
       },
       file()},
  };
  for (const Case& c : cases) {
    fs::remove_all(root.path() / ".vantrel");
    c.plant();
    auto saved = RepoCache::for_repository("r", "git@h:o/r.git").save(root.path());
    ASSERT_FALSE(saved.ok()) << c.link;
    EXPECT_EQ(saved.error().message(),
              "IO error: refusing to write through " + c.link.string() + ": it is a symbolic link");
    EXPECT_TRUE(fs::is_symlink(c.link));
    EXPECT_EQ(read_file(elsewhere / "config.toml"), "another_tool = true\n");
    EXPECT_EQ(read_file(secret), "token = \"s3cret\"\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere), {}), 1);
  }
  EXPECT_THAT(log.records(), IsEmpty());
}

// --- Remote URLs -------------------------------------------------------------------------------

TEST(RepoCacheRemote, NormalizesRemoteUrlsForComparison) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"git@Host:Org/Repo.git", "host/org/repo"},
      {"https://Host/Org/Repo.git", "host/org/repo"},
      {"http://host:8080/org/repo", "host:8080/org/repo"},
      {"https://user@host/org/repo", "user@host/org/repo"},
      {"ssh://git@host/org/repo.git", "ssh://git@host/org/repo"},
      {"git@host:org/repo.git.git\n", "host/org/repo"},
      {"git@host", "git@host"},
      {"git@host:org/Repo.GIT", "host/org/repo.git"},
      {"\xC2\xA0/srv/Git/\xC3\x89quipe.git ", "/srv/git/\xC3\xA9quipe"},
  };
  for (const auto& [url, expected] : cases) {
    EXPECT_EQ(RepoCache::normalize_remote(url), expected) << url;
  }
}

TEST_F(RepoCacheTest, CachedIdIsGivenOnlyForTheSameRemote) {
  RepoCache cache;
  cache.repository = RepoCacheRepository{"repo-9", "git@Host:Org/Repo.git", "t"};
  EXPECT_EQ(cache.repository_id_for_remote("https://host/org/repo"), "repo-9");
  EXPECT_THAT(log.records(), IsEmpty());

  EXPECT_EQ(cache.repository_id_for_remote("https://user:secret@host/org/other"), std::nullopt);
  EXPECT_THAT(log.records(), ElementsAre("[REPO_CACHE] remote mismatch: cached='git@Host:Org/Repo.git' "
                                         "current='https://host/org/other' — invalidating"));
}

TEST_F(RepoCacheTest, CredentialsInRemoteUrlsAreNeverKept) {
  RepoCache link = RepoCache::for_repository("r", "https://user:secret@github.com/acme/widgets.git");
  EXPECT_EQ(link.repository->remote_url, "https://github.com/acme/widgets.git");

  link.repository->remote_url = "https://ghp_token@github.com/acme/widgets.git";
  ASSERT_TRUE(link.save(root.path()).ok());
  EXPECT_THAT(file_text(), Not(::testing::HasSubstr("ghp_token")));

  write_cache("version = 1\n[repository]\nid = \"r\"\nremote_url = \"https://u:secret@h/o/r\"\nlinked_at = \"t\"\n");
  auto loaded = RepoCache::load(root.path());
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->repository->remote_url, "https://h/o/r");
}

}  // namespace
}  // namespace vantrel::services
