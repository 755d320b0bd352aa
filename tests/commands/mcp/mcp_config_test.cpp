// The agent's configuration file for the tool server: its exact bytes, its name, its mode and
// its life.

#include "commands/mcp/mcp_config.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <regex>
#include <set>

#include "errors/app_error.hpp"
#include "support/files.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_env.hpp"

namespace vantrel::commands::mcp {
namespace {

namespace fs = std::filesystem;

// An environment lookup over a map the function owns, so tests need not touch the real
// environment. A name missing from the map gives no value, which is not the same as an empty one.
config::EnvLookup fixed_env(std::map<std::string, std::string> values) {
  return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
    auto found = values.find(std::string(name));
    if (found == values.end()) return std::nullopt;
    return found->second;
  };
}

TEST(McpConfig, ExactBytes) {
  testing::TempDir dir;
  struct Case {
    std::optional<std::string> project;
    std::map<std::string, std::string> env;
    std::string expected;
  };
  // The text is compact, with its keys in alphabetical order at every level; "env" is left open
  // for the cases to complete.
  const std::string head = R"({"mcpServers":{"vantrel":{"args":["mcp","serve"],"command":"/opt/vt/vantrel","env":{)";
  // The organization is always written, the project only when given. A URL that is blank or not
  // UTF-8 is left out, while one with blanks around it is written with those blanks. The quote in
  // the project id shows that values are escaped.
  const Case cases[] = {
      {std::nullopt, {}, head + R"("VANTREL_ORG_ID":"o1"},"type":"stdio"}}})"},
      {"p1", {}, head + R"("VANTREL_ORG_ID":"o1","VANTREL_PROJECT_ID":"p1"},"type":"stdio"}}})"},
      {std::nullopt, {{"VANTREL_API_URL", " \t "}}, head + R"("VANTREL_ORG_ID":"o1"},"type":"stdio"}}})"},
      {"p\"1",
       {{"VANTREL_API_URL", " http://127.0.0.1:9 "}},
       head + R"("VANTREL_API_URL":" http://127.0.0.1:9 ","VANTREL_ORG_ID":"o1","VANTREL_PROJECT_ID":"p\"1"},)"
              R"("type":"stdio"}}})"},
      {std::nullopt, {{"VANTREL_API_URL", "\xff"}}, head + R"("VANTREL_ORG_ID":"o1"},"type":"stdio"}}})"},
  };
  for (const Case& c : cases) {
    // The handle removes its file at the end of each round, so the file must be read while it is
    // alive.
    WrittenMcpConfig written = write_mcp_config_for("/opt/vt/vantrel", "o1", c.project, dir.path(), fixed_env(c.env));
    EXPECT_EQ(testing::read_file(written.path), c.expected);
  }
}

TEST(McpConfig, AnExecutableThatIsNotUtf8IsWrittenWithReplacements) {
  testing::TempDir dir;
  // Here the bad byte becomes U+FFFD, unlike a URL from the environment, which is dropped
  // entirely.
  WrittenMcpConfig written = write_mcp_config_for("/opt/\xff/vantrel", "o1", std::nullopt, dir.path(), fixed_env({}));
  EXPECT_NE(testing::read_file(written.path).find("\"command\":\"/opt/\uFFFD/vantrel\""), std::string::npos)
      << testing::read_file(written.path);
}

TEST(McpConfig, NameModeAndLife) {
  testing::TempDir dir;
  // With an empty mask the 0600 below can come only from the mode the code asks for. The mask
  // belongs to the whole process and is therefore put back.
  const mode_t previous = ::umask(0);
  fs::path path;
  {
    WrittenMcpConfig written = write_mcp_config("o1", std::nullopt, dir.path());
    path = written.path;
    EXPECT_EQ(path.parent_path(), dir.path());
    EXPECT_TRUE(std::regex_match(path.filename().string(), std::regex("vantrel-sidecar-[A-Za-z0-9]{6}"))) << path;
    EXPECT_EQ(testing::file_mode(path), 0600u);
    // This program's own executable: the test binary here.
    EXPECT_NE(testing::read_file(path).find(R"("command":")" + fs::canonical("/proc/self/exe").string() + "\""),
              std::string::npos);
    // Both handles end with this scope; the file belongs to the one moved into.
    WrittenMcpConfig moved = std::move(written);
    EXPECT_TRUE(fs::exists(path)) << "a moved handle still owns the file";
  }
  ::umask(previous);
  EXPECT_FALSE(fs::exists(path)) << "the file goes with its handle";
}

TEST(McpConfig, WithoutADirectoryItGoesToTheTemporaryDirectory) {
  testing::TempDir tmp;
  testing::ScopedEnv tmpdir("TMPDIR", tmp.path().string());
  std::set<std::string> names;
  // The vector keeps all the files alive at once, so that their names have to differ from each
  // other. Its growth moves the handles, which must not remove the files.
  std::vector<WrittenMcpConfig> files;
  for (int i = 0; i < 20; ++i) {
    files.push_back(write_mcp_config("o1", "p1", std::nullopt));
    fs::path path = files.back().path;
    EXPECT_EQ(path.parent_path(), tmp.path());
    EXPECT_TRUE(std::regex_match(path.filename().string(), std::regex("\\.tmp[A-Za-z0-9]{6}"))) << path;
    names.insert(path.filename());
  }
  EXPECT_EQ(names.size(), 20u) << "every launch its own file";
  files.clear();
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

TEST(McpConfig, AFileThatCannotBeCreatedIsAnIoErrorAndLeavesNothing) {
  testing::TempDir dir;
  try {
    // The missing directory is not created on the way; the call throws.
    write_mcp_config_for("/x", "o1", std::nullopt, dir.path() / "missing", fixed_env({}));
    FAIL() << "no error";
  } catch (const AppError& error) {
    EXPECT_EQ(error.kind(), AppError::Kind::Io);
  }
  // A planted link in place of the directory's files is never followed: every name is new.
  fs::create_symlink("/etc/passwd", dir.path() / "vantrel-sidecar-AAAAAA");
  WrittenMcpConfig written = write_mcp_config_for("/x", "o1", std::nullopt, dir.path(), fixed_env({}));
  // The planted name has the same form as a generated one, prefix plus six characters, yet the new
  // file must get another name and the link must stay as it is.
  EXPECT_NE(written.path, (dir.path() / "vantrel-sidecar-AAAAAA").string());
  EXPECT_TRUE(fs::is_symlink(dir.path() / "vantrel-sidecar-AAAAAA"));
}

TEST(McpConfig, EnvVarNonEmpty) {
  // A value counts when it is UTF-8 and holds more than white space, and it comes back untrimmed,
  // as C shows. F is the ideographic space U+3000, so blank is meant in the Unicode sense and not
  // just ASCII. G is not set at all.
  const auto env = fixed_env({{"A", "v"}, {"B", "  "}, {"C", " v "}, {"D", "\xff"}, {"E", ""}, {"F", "\u3000"}});
  EXPECT_EQ(env_var_non_empty("A", env), "v");
  EXPECT_EQ(env_var_non_empty("B", env), std::nullopt);
  EXPECT_EQ(env_var_non_empty("C", env), " v ");
  EXPECT_EQ(env_var_non_empty("D", env), std::nullopt);
  EXPECT_EQ(env_var_non_empty("E", env), std::nullopt);
  EXPECT_EQ(env_var_non_empty("F", env), std::nullopt);
  EXPECT_EQ(env_var_non_empty("G", env), std::nullopt);
}

}  // namespace
}  // namespace vantrel::commands::mcp
