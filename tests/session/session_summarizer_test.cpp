#include "session/session_summarizer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "fake_agent.hpp"
#include "runtime/runtime.hpp"
#include "session/jsonl_parser.hpp"
#include "session_rig.hpp"
#include "support/fake_service.hpp"

namespace vantrel::session {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using testing::AgentHomeDir;
using testing::assistant_line;
using testing::CapturedDebugLog;
using testing::FakeAgent;
using testing::ManualClock;
using testing::user_line;

const std::string session_path = "/api/v1/o1/sessions/s1";
const std::string summary_events_path = "/api/v1/o1/observability/sessions/s1/events";
const std::filesystem::path working_dir = "/work/my_app.v2";

class SummarizerTest : public ::testing::Test {
 protected:
  SummarizerTest() {
    fake.on("PATCH", session_path).reply_json(200, Json{{"data", {{"id", "s1"}}}});
    fake.on("POST", summary_events_path)
        .reply_json(200,
                    Json{{"data", {{"accepted", true}, {"items_stored", 1}, {"sessions_created", Json::array()}}}});
    client = services::ApiClient::create({.base_url = fake.url(), .request_timeout = 2s});
    summarizer.emplace(SessionSummarizer::spawn(
        rt, {.clock = clock.function(), .home = agent_home.lookup, .cwd = [] { return std::optional(working_dir); }}));
  }

  std::filesystem::path transcript() const { return agent_home.projects / "-work-my-app-v2" / "abc.jsonl"; }

  // Sends an update and waits until the task has handled it (a later command is answered after it).
  void update() {
    ASSERT_TRUE(summarizer->send({SummarizerCommand::Update{"abc"}}));
    settle();
  }
  void settle() {
    // A second summarizer command queues behind the update; the shared log tells when it ran.
    const std::size_t before = log.lines("SESSION_SUMMARIZER").size();
    ASSERT_TRUE(summarizer->send({SummarizerCommand::SetApiContext{"o1", "s1", client}}));
    for (int i = 0; i < 2000 && log.lines("SESSION_SUMMARIZER").size() <= before; ++i) std::this_thread::sleep_for(5ms);
    for (int i = 0; i < 2000; ++i) {
      const auto lines = log.lines("SESSION_SUMMARIZER");
      if (!lines.empty() && lines.back().starts_with("API context set")) return;
      std::this_thread::sleep_for(5ms);
    }
    FAIL() << "the summarizer did not get to its next command";
  }

  CapturedDebugLog log;
  ManualClock clock;
  AgentHomeDir agent_home;
  FakeAgent agent;
  vantrel::testing::FakeService fake;
  runtime::Runtime rt;
  std::shared_ptr<services::ApiClient> client;
  std::optional<SessionSummarizer> summarizer;
};

TEST_F(SummarizerTest, FullThenIncrementalThenNothingForAnUnchangedTranscript) {
  ASSERT_TRUE(summarizer->send({SummarizerCommand::SetApiContext{"o1", "s1", client}}));
  EventBufferHandle buffer = EventBufferHandle::spawn(rt, client, "o1");
  buffer.set_service_session_id("s1");
  ASSERT_TRUE(summarizer->send({SummarizerCommand::SetEventBuffer{buffer}}));
  agent.script(
      {{{"stdout",
         "```json\n{\"summary\":\"Fixing the login bug\",\"todos\":[\"add test\"],\"sentiment\":\"debugging\"}\n```"}},
       {{"stdout", R"({"summary":"Login bug fixed","todos":[],"sentiment":"completing","delta":"Fixed it"})"}}});
  const std::string first = user_line("fix the login bug") + assistant_line("looking at auth.cpp");
  vantrel::testing::write_file(transcript(), first);
  update();

  std::vector<Json> runs = agent.runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["args"][1], full_summary_prompt());
  EXPECT_EQ(runs[0]["stdin"], jsonl_parser::extract_agent_output(first).text);
  SummaryState shown = summarizer->state()->read();
  EXPECT_EQ(shown.summary, "Fixing the login bug");
  EXPECT_EQ(shown.todos, std::vector<std::string>{"add test"});

  // Within 30 s nothing is asked, even for new lines.
  const std::string second = first + assistant_line("patched the token check");
  vantrel::testing::write_file(transcript(), second);
  clock.advance(10s);
  update();
  EXPECT_EQ(agent.runs().size(), 1u);

  clock.advance(21s);
  update();
  runs = agent.runs();
  ASSERT_EQ(runs.size(), 2u);
  const std::string expected = incremental_summary_prompt(
      extract_original_task(jsonl_parser::extract_agent_output(first).text), "Fixing the login bug", {"add test"},
      "debugging", jsonl_parser::extract_agent_output_since(second, 2).text);
  EXPECT_EQ(runs[1]["args"][1], expected);
  EXPECT_NE(expected.find("Original task: \"fix the login bug\""), std::string::npos) << expected;
  EXPECT_TRUE(
      log.has_line("SESSION_SUMMARIZER", fmt::format("calling Haiku ({} chars, 1 lines 2->3, incremental)",
                                                     jsonl_parser::extract_agent_output_since(second, 2).text.size())));

  clock.advance(31s);
  update();
  EXPECT_EQ(agent.runs().size(), 2u);

  const auto patches = fake.requests("PATCH", session_path);
  ASSERT_EQ(patches.size(), 2u);
  EXPECT_EQ(patches[0].json(), (Json{{"summary", "Fixing the login bug"}, {"short_summary", "Fixing the login bug"}}));
  ASSERT_TRUE(rt.block_on(buffer.finalize()).ok());
  std::vector<Json> events;
  for (const auto& request : fake.requests("POST", summary_events_path)) {
    const Json body = request.json();
    for (const auto& event : body["events"])
      if (event["event_type"] == "SessionSummary") events.push_back(event);
  }
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1]["delta"], "Fixed it");
  EXPECT_EQ(events[1]["summary"], "Login bug fixed");
}

TEST_F(SummarizerTest, AFailedRunIsTriedAgainAfter30Seconds) {
  agent.script(
      {{{"exit", 1}, {"stderr", "overloaded"}}, {{"stdout", R"({"summary":"s","todos":[],"sentiment":null})"}}});
  vantrel::testing::write_file(transcript(), user_line("task") + assistant_line("work"));
  update();
  clock.advance(29s);
  update();
  EXPECT_EQ(agent.runs().size(), 1u);
  clock.advance(1s);
  update();
  EXPECT_EQ(agent.runs().size(), 2u);
  EXPECT_EQ(summarizer->state()->read().summary, "s");
}

TEST_F(SummarizerTest, ShutdownEndsTheTask) {
  ASSERT_TRUE(summarizer->send({SummarizerCommand::Shutdown{}}));
  EXPECT_EQ(summarizer->finished().wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(log.has_line("SESSION_SUMMARIZER", "shutting down"));
  EXPECT_FALSE(summarizer->send({SummarizerCommand::Update{"abc"}}));
}

TEST(ShortSummary, CutsLongSummariesAtACharacterOrALateSpace) {
  struct Case {
    std::string summary;
    std::string expected;
  };
  const std::string hundred(100, 'a');
  const std::string one_twenty(120, 'b');
  const std::string two_hundred(200, 'c');
  const std::string late_space = std::string(90, 'd') + " " + std::string(30, 'e');   // 121 bytes, space at 90
  const std::string early_space = std::string(50, 'f') + " " + std::string(70, 'g');  // 121 bytes, space at 50
  std::string wide;
  for (int i = 0; i < 70; ++i) wide += "é";  // 140 bytes, 70 characters
  const std::vector<Case> cases = {
      {hundred, hundred},
      {one_twenty, one_twenty},
      {two_hundred, std::string(120, 'c') + "..."},
      {late_space, std::string(90, 'd') + "..."},
      {early_space, early_space.substr(0, 120) + "..."},
      {wide, wide + "..."},
  };
  for (const Case& c : cases) EXPECT_EQ(short_summary(c.summary), c.expected) << c.summary;
}

TEST(TranscriptPath, MapsTheWorkingDirectoryAndRefusesIdsThatAreNotOneName) {
  const std::optional<std::filesystem::path> home = "/h";
  EXPECT_EQ(resolve_transcript_path("abc", home, std::filesystem::path("/work/my_app.v2")),
            std::filesystem::path("/h/.claude/projects/-work-my-app-v2/abc.jsonl"));
  for (const char* id : {"", ".", "..", "../../etc/passwd", "a/b"})
    EXPECT_FALSE(resolve_transcript_path(id, home, std::filesystem::path("/w")).has_value()) << id;
  EXPECT_FALSE(resolve_transcript_path("abc", std::nullopt, std::filesystem::path("/w")).has_value());
  EXPECT_FALSE(resolve_transcript_path("abc", home, std::nullopt).has_value());
}

TEST(ExtractJsonObject, TakesTheFirstBalancedObject) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"```json\n{\"a\":1}\n```", "{\"a\":1}"},
      {"Here: {\"a\":\"}{\\\"\"} and more", "{\"a\":\"}{\\\"\"}"},
      {"no object", std::nullopt},
      {"{\"a\":{\"b\":1}", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(extract_json_object(text), expected) << text;
}

TEST(OriginalTask, IsTheTaskSectionTrimmed) {
  EXPECT_EQ(extract_original_task("=== TASK ===\n  fix it \n=== TOOLS ===\nx"), "fix it");
  EXPECT_EQ(extract_original_task("=== TASK ===\nonly"), "only");
  EXPECT_FALSE(extract_original_task("=== TASK ===\n  \n=== X").has_value());
  EXPECT_FALSE(extract_original_task("nothing").has_value());
}

}  // namespace
}  // namespace vantrel::session
