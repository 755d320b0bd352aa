#include "session/agent_files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/files.hpp"
#include "support/temp_env.hpp"

namespace vantrel::session {
namespace {

namespace fs = std::filesystem;

// A home directory of its own for each test, handed in through the lookup.
struct AgentHome {
  testing::TempDir dir{"vantrel-agent-home"};
  fs::path home = dir.path() / "home";
  fs::path projects = home / ".claude" / "projects";
  HomeLookup lookup = [this] { return std::optional<fs::path>(home); };

  AgentHome() { fs::create_directories(projects / "p"); }
  fs::path write(const fs::path& relative, std::string_view content = "{}\n") const {
    testing::write_file(home / relative, content);
    return home / relative;
  }
};

std::string must_be_under(const fs::path& path) {
  return "transcript path rejected (must be under ~/.claude/projects/ and end with .jsonl): " + path.string();
}

TEST(ExpandTilde, ReplacesOnlyTheFirstTilde) {
  AgentHome agent;
  const std::string home = agent.home.string();
  EXPECT_EQ(expand_tilde("~/x", agent.lookup), home + "/x");
  EXPECT_EQ(expand_tilde("~dev/x~", agent.lookup), home + "dev/x~");
  EXPECT_EQ(expand_tilde("/a/~/b", agent.lookup), "/a/~/b");
  EXPECT_EQ(expand_tilde("~/x", [] { return std::optional<fs::path>(); }), "~/x");
  EXPECT_EQ(expand_tilde("~", [] { return std::optional<fs::path>("/h\xFFme"); }), "/h\uFFFDme");
}

TEST(ExpandTilde, TheDefaultLookupReadsHome) {
  testing::TempHome home;
  EXPECT_EQ(expand_tilde("~/a"), (home.home() / "a").string());
}

TEST(TranscriptChecks, AcceptAnExistingTranscriptUnderTheProjects) {
  AgentHome agent;
  agent.write(".claude/projects/p/a.jsonl");
  Result<fs::path> strict = validate_transcript_path("~/.claude/projects/p/./a.jsonl", agent.lookup);
  ASSERT_TRUE(strict) << strict.error().message();
  EXPECT_EQ(strict.value(), fs::canonical(agent.projects / "p" / "a.jsonl"));

  Result<fs::path> subagent = validate_agent_transcript_path("~/.claude/projects/p/./a.jsonl", agent.lookup);
  ASSERT_TRUE(subagent) << subagent.error().message();
  EXPECT_EQ(subagent.value(), agent.home / ".claude/projects/p/./a.jsonl");
}

TEST(TranscriptChecks, RejectEverythingElseWithTheirTexts) {
  AgentHome agent;
  testing::TempDir outside{"vantrel-outside"};
  for (const char* name : {"a.JSONL", ".jsonl", "a.jsonl.bak"}) agent.write(fs::path(".claude/projects/p") / name);
  agent.write(".claude/projectsX/a.jsonl");
  agent.write(".claude/notes/a.jsonl");
  testing::write_file(outside.path() / "a.jsonl", "{}\n");
  fs::create_directory_symlink(outside.path(), agent.projects / "linked");
  fs::create_symlink(outside.path() / "a.jsonl", agent.projects / "p" / "link.jsonl");
  const fs::path root = agent.projects;
  const fs::path canonical_home = fs::canonical(agent.home);

  struct Case {
    std::string path;
    std::string strict;    // the message of the strict check
    std::string subagent;  // the message of the agent-transcript check
  };
  const std::vector<Case> cases = {
      {"~/.claude/projects/p/a.JSONL", "Invalid input: " + must_be_under(root / "p/a.JSONL"),
       must_be_under(agent.home / ".claude/projects/p/a.JSONL")},
      {"~/.claude/projects/p/.jsonl", "Invalid input: " + must_be_under(root / "p/.jsonl"),
       must_be_under(agent.home / ".claude/projects/p/.jsonl")},
      {"~/.claude/projects/p/a.jsonl.bak", "Invalid input: " + must_be_under(root / "p/a.jsonl.bak"),
       must_be_under(agent.home / ".claude/projects/p/a.jsonl.bak")},
      {"~/.claude/projectsX/a.jsonl", "Invalid input: " + must_be_under(canonical_home / ".claude/projectsX/a.jsonl"),
       must_be_under(agent.home / ".claude/projectsX/a.jsonl")},
      {"~/.claude/projects/p/../../notes/a.jsonl",
       "Invalid input: " + must_be_under(canonical_home / ".claude/notes/a.jsonl"),
       "transcript path rejected after symlink resolution (canonical path is outside ~/.claude/projects/): " +
           (canonical_home / ".claude/notes/a.jsonl").string()},
      {"~/.claude/projects/linked/a.jsonl",
       "Invalid input: " + must_be_under(fs::canonical(outside.path()) / "a.jsonl"),
       "transcript path rejected after symlink resolution (canonical path is outside ~/.claude/projects/): " +
           (fs::canonical(outside.path()) / "a.jsonl").string()},
      {"~/.claude/projects/p/link.jsonl", "Invalid input: " + must_be_under(fs::canonical(outside.path()) / "a.jsonl"),
       "transcript path rejected after symlink resolution (canonical path is outside ~/.claude/projects/): " +
           (fs::canonical(outside.path()) / "a.jsonl").string()},
      {"~/.claude/projects/p/missing.jsonl",
       "Invalid input: transcript path not found: " + (agent.home / ".claude/projects/p/missing.jsonl").string() +
           " (No such file or directory)",
       ""},
      {std::string("~/.claude/projects/p/a.jsonl\0x", 30),
       "Invalid input: transcript path not found: " + agent.home.string() +
           std::string("/.claude/projects/p/a.jsonl\0x", 29) + " (file name contained an unexpected NUL byte)",
       must_be_under(agent.home.string() + std::string("/.claude/projects/p/a.jsonl\0x", 29))},
      {"", "", "empty transcript path"},
  };
  for (const Case& c : cases) {
    if (!c.strict.empty()) {
      Result<fs::path> strict = validate_transcript_path(c.path, agent.lookup);
      ASSERT_FALSE(strict) << c.path;
      EXPECT_EQ(strict.error().kind(), AppError::Kind::InvalidInput) << c.path;
      EXPECT_EQ(strict.error().message(), c.strict) << c.path;
    }
    Result<fs::path> subagent = validate_agent_transcript_path(c.path, agent.lookup);
    if (c.subagent.empty()) {
      EXPECT_TRUE(subagent) << c.path;  // not written yet: accepted, the reader checks it again
    } else {
      ASSERT_FALSE(subagent) << c.path;
      EXPECT_EQ(subagent.error().message(), c.subagent) << c.path;
    }
  }
}

TEST(TranscriptChecks, RelativePathsAreRejectedOrResolvedFromTheWorkingDirectory) {
  AgentHome agent;
  agent.write(".claude/projects/p/a.jsonl");
  const fs::path previous = fs::current_path();
  fs::current_path(agent.projects);
  Result<fs::path> strict = validate_transcript_path("p/a.jsonl", agent.lookup);
  Result<fs::path> subagent = validate_agent_transcript_path("p/a.jsonl", agent.lookup);
  fs::current_path(previous);
  ASSERT_TRUE(strict) << strict.error().message();
  EXPECT_EQ(strict.value(), fs::canonical(agent.projects / "p/a.jsonl"));
  ASSERT_FALSE(subagent);
  EXPECT_EQ(subagent.error().message(), must_be_under("p/a.jsonl"));
}

TEST(TranscriptChecks, SubagentTranscriptsUpTo50MiB) {
  AgentHome agent;
  const fs::path file = agent.write(".claude/projects/p/s/agent-a1.jsonl", "");
  fs::resize_file(file, agent_transcript_size_limit);
  EXPECT_TRUE(validate_agent_transcript_path(file.string(), agent.lookup));
  fs::resize_file(file, agent_transcript_size_limit + 1);
  Result<fs::path> over = validate_agent_transcript_path(file.string(), agent.lookup);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(), "transcript file too large (52428801 bytes, max 52428800 bytes): " + file.string());
}

TEST(TranscriptChecks, WithoutAHomeNothingIsUnderTheProjects) {
  AgentHome agent;
  const fs::path file = agent.write(".claude/projects/p/a.jsonl");
  HomeLookup none = [] { return std::optional<fs::path>(); };
  Result<fs::path> strict = validate_transcript_path(file.string(), none);
  ASSERT_FALSE(strict);
  EXPECT_EQ(strict.error().message(), "Invalid input: " + must_be_under(fs::canonical(file)));
  Result<fs::path> subagent = validate_agent_transcript_path(file.string(), none);
  ASSERT_FALSE(subagent);
  EXPECT_EQ(subagent.error().message(), must_be_under(file));
}

// Kept as the agent-transcript check is meant: it compares with the unresolved root, so a linked
// ~/.claude fails it while the strict check, which resolves the root, accepts.
TEST(TranscriptChecks, ALinkedClaudeDirectoryFailsOnlyTheSubagentCheck) {
  testing::TempDir dir{"vantrel-linked"};
  const fs::path home = dir.path() / "home";
  fs::create_directories(home);
  fs::create_directories(dir.path() / "elsewhere/projects/p");
  testing::write_file(dir.path() / "elsewhere/projects/p/a.jsonl", "{}\n");
  fs::create_directory_symlink(dir.path() / "elsewhere", home / ".claude");
  HomeLookup lookup = [&] { return std::optional<fs::path>(home); };
  const std::string path = (home / ".claude/projects/p/a.jsonl").string();
  EXPECT_TRUE(validate_transcript_path(path, lookup));
  Result<fs::path> subagent = validate_agent_transcript_path(path, lookup);
  ASSERT_FALSE(subagent);
  EXPECT_NE(subagent.error().message().find("after symlink resolution"), std::string::npos);
}

struct LiveSession : ::testing::Test {
  AgentHome agent;
  std::vector<fs::path> sent;
  MainTranscriptSink sink = [this](const fs::path& path) {
    sent.push_back(path);
    return true;
  };
};

TEST_F(LiveSession, FindsTheTranscriptOfTheRecordAndHandsItOver) {
  agent.write(".claude/sessions/4242.json", R"({"sessionId":"s1","cwd":"/srv/a_b.c","pid":4242})");
  const fs::path transcript = agent.write(".claude/projects/-srv-a-b-c/s1.jsonl");
  LiveSessionLookup found = find_live_session(4242, sink, agent.lookup);
  ASSERT_EQ(found.kind, LiveSessionLookup::Kind::found);
  EXPECT_EQ(found.description, "version=? status=?");
  EXPECT_EQ(found.transcript_path, fs::canonical(transcript));
  EXPECT_EQ(sent, std::vector<fs::path>{fs::canonical(transcript)});

  agent.write(".claude/sessions/4242.json", R"({"sessionId":"s1","cwd":"/srv/a_b.c","version":"2.1","status":"busy"})");
  EXPECT_EQ(find_live_session(4242, sink, agent.lookup).description, "version=2.1 status=busy");
}

TEST_F(LiveSession, WithoutAStreamerItIsUnavailable) {
  agent.write(".claude/sessions/4242.json", R"({"sessionId":"s1","cwd":"/srv/a_b.c"})");
  agent.write(".claude/projects/-srv-a-b-c/s1.jsonl");
  EXPECT_EQ(find_live_session(4242, {}, agent.lookup).kind, LiveSessionLookup::Kind::unavailable);
  MainTranscriptSink stopped = [](const fs::path&) { return false; };
  EXPECT_EQ(find_live_session(4242, stopped, agent.lookup).kind, LiveSessionLookup::Kind::unavailable);
}

TEST_F(LiveSession, EveryOtherMissIsNotFoundAndSendsNothing) {
  const fs::path sessions = agent.home / ".claude/sessions";
  const fs::path record = sessions / "7.json";
  agent.write(".claude/projects/-srv-x/s1.jsonl");
  auto expect_not_found = [&](const std::string& what) {
    EXPECT_EQ(find_live_session(7, sink, agent.lookup).kind, LiveSessionLookup::Kind::not_found) << what;
  };
  expect_not_found("no record");
  fs::create_directories(sessions);
  ASSERT_EQ(::mkfifo(record.c_str(), 0600), 0);
  expect_not_found("a FIFO: refused, not waited on");
  fs::remove(record);
  for (const char* text : {R"({"cwd":"/srv/x"})", R"({"sessionId":"s1"})", R"({"sessionId":"s1","cwd":"/srv/x"} x)",
                           "\xFF", R"({"sessionId":"s2","cwd":"/srv/x"})"}) {
    testing::write_file(record, text);
    expect_not_found(text);
  }
  testing::write_file(record, R"({"sessionId":"s1","cwd":"/srv/x"})" + std::string(2 << 20, ' '));
  expect_not_found("a record over 1 MiB");
  testing::write_file(record, R"({"sessionId":"../../notes/s1","cwd":"/srv/x"})");
  agent.write(".claude/notes/s1.jsonl");
  expect_not_found("a session id that leaves the projects");
  EXPECT_EQ(find_live_session(7, sink, [] { return std::optional<fs::path>(); }).kind,
            LiveSessionLookup::Kind::not_found);
  EXPECT_TRUE(sent.empty());
}

}  // namespace
}  // namespace vantrel::session
