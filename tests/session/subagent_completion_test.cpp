#include "session/subagent_completion.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fake_agent.hpp"
#include "runtime/runtime.hpp"
#include "runtime/unbounded_channel.hpp"
#include "session/brief_service.hpp"
#include "session_rig.hpp"
#include "support/fake_service.hpp"

namespace vantrel::session {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using testing::CapturedDebugLog;
using testing::FakeAgent;
using testing::ManualClock;
using types::resources::BriefType;

const std::string brief_path = "/api/v1/briefs/current";
const std::string subagent_path = "/api/v1/o1/observability/sessions/s1/subagents/a1";

Json brief_answer(const std::string& content, const std::string& hash) {
  return Json{
      {"data",
       {{"id", "b1"},
        {"slug", "subagent-summary"},
        {"name", "Subagent summary"},
        {"brief_type", "subagent_summary"},
        {"version",
         {{"version_number", 3}, {"content", content}, {"content_hash", hash}, {"created_at", "2026-01-01"}}}}}};
}

class BriefServiceTest : public ::testing::Test {
 protected:
  BriefServiceTest() {
    client = services::ApiClient::create({.base_url = fake.url(), .request_timeout = 2s});
    briefs = std::make_shared<BriefService>(rt, client, clock.function());
  }

  BriefResult get() { return rt.block_on(briefs->get_brief(BriefType::SubagentSummary)); }
  std::size_t fetches() const { return fake.count("GET", brief_path); }

  CapturedDebugLog log;
  ManualClock clock;
  vantrel::testing::FakeService fake;
  runtime::Runtime rt;
  std::shared_ptr<services::ApiClient> client;
  std::shared_ptr<BriefService> briefs;
};

TEST_F(BriefServiceTest, AFetchedBriefIsUsedForAnHourAndFetchedAgainAfter) {
  fake.on("GET", brief_path).when_query("type", "subagent_summary").reply_json(200, brief_answer("Sum it up", "h1"));
  BriefResult first = get();
  EXPECT_EQ(first.content, "Sum it up");
  EXPECT_EQ(first.version_id, "h1");
  EXPECT_EQ(first.slug, "subagent-summary");
  EXPECT_FALSE(first.from_cache);
  EXPECT_FALSE(first.is_fallback);
  EXPECT_EQ(fetches(), 1u);

  clock.advance(3600s);
  BriefResult cached = get();
  EXPECT_TRUE(cached.from_cache);
  EXPECT_EQ(cached.version_id, "h1");
  EXPECT_EQ(fetches(), 1u);

  clock.advance(500ms);
  BriefResult again = get();
  EXPECT_FALSE(again.from_cache);
  EXPECT_EQ(fetches(), 2u);
  EXPECT_TRUE(log.has_line("BRIEF_SERVICE", "cache expired: slug=subagent-summary (age: 3600s)"));
}

TEST_F(BriefServiceTest, TheServiceDownGivesTheOldCopyOrTheBuiltInPrompt) {
  fake.on("GET", brief_path).reply_json(200, brief_answer("Sum it up", "h1")).reply_error(503, "down");
  get();
  clock.advance(2h);
  BriefResult old = get();
  EXPECT_TRUE(old.from_cache);
  EXPECT_FALSE(old.is_fallback);
  EXPECT_EQ(old.content, "Sum it up");
  EXPECT_EQ(old.version_id, "h1");

  auto empty = std::make_shared<BriefService>(rt, client, clock.function());
  BriefResult builtin = rt.block_on(empty->get_brief(BriefType::SubagentSummary));
  EXPECT_TRUE(builtin.is_fallback);
  EXPECT_FALSE(builtin.version_id.has_value());
  EXPECT_EQ(builtin.content, fallback_brief_prompt(BriefType::SubagentSummary).content);
}

TEST_F(BriefServiceTest, ABriefWithoutAVersionGivesTheBuiltInPromptAndLeavesTheCacheAlone) {
  Json no_version = brief_answer("x", "h1");
  no_version["data"].erase("version");
  fake.on("GET", brief_path).reply_json(200, brief_answer("Sum it up", "h1")).reply_json(200, no_version);
  get();
  clock.advance(2h);
  BriefResult result = get();
  EXPECT_TRUE(result.is_fallback);
  fake.on("GET", brief_path).reply_error(500, "down");
  // The cached entry is still the versioned one.
  BriefResult fallback = get();
  EXPECT_EQ(fallback.version_id, "h1");
}

// The completion task against the fake service, the fake agent giving summaries.
class CompletionTest : public BriefServiceTest {
 protected:
  CompletionTest() {
    fake.on("PATCH", subagent_path).reply_json(200, Json{{"data", {{"external_id", "x1"}}}});
    auto channel = runtime::unbounded_channel<CompletedSubagent>(rt);
    sender.emplace(std::move(channel.first));
    receiver.emplace(std::move(channel.second));
  }

  // Runs the task over these messages to its end; the detached summaries get `settle` to finish.
  void run(std::vector<CompletedSubagent> messages, std::chrono::milliseconds settle = 0ms) {
    std::future<void> done = spawn_subagent_completion(rt, *receiver, client, "o1", briefs);
    for (auto& message : messages) sender->send(std::move(message));
    sender.reset();
    done.get();
    if (settle > 0ms) std::this_thread::sleep_for(settle);
  }

  std::vector<Json> patches() const {
    std::vector<Json> bodies;
    for (const auto& request : fake.requests("PATCH", subagent_path)) bodies.push_back(request.json());
    return bodies;
  }

  CompletedSubagent subagent(std::vector<std::string> lines, std::optional<std::filesystem::path> path) {
    CompletedSubagent done;
    done.agent_id = "a1";
    done.agent_type = "Explore";
    done.service_session_id = "s1";
    done.lines = std::move(lines);
    done.message_count = 7;
    done.input_tokens = 1200;
    done.output_tokens = 300;
    done.cache_read_tokens = 5000;
    done.transcript_path = std::move(path);
    return done;
  }

  FakeAgent agent;
  std::optional<runtime::UnboundedSender<CompletedSubagent>> sender;
  std::optional<runtime::UnboundedReceiver<CompletedSubagent>> receiver;
};

TEST_F(CompletionTest, StatisticsThenARedactedSummaryWithTheBriefVersion) {
  fake.on("GET", brief_path).reply_json(200, brief_answer("Sum it up", "h1"));
  agent.script({{{"stdout", "Fixed login; token=ghp_abcdefghijklmnopqrstuvwxyz0123456789"}}});
  const auto transcript = agent.dir().write_file("agent-a1.jsonl", R"({"type":"user"})"
                                                                   "\n");
  run({subagent({R"({"type":"user"})"}, transcript)});
  ASSERT_TRUE(fake.wait_for_requests(3, 10s));
  const std::vector<Json> bodies = patches();
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[0],
            (Json{{"input_tokens", 1200}, {"output_tokens", 300}, {"cache_read_tokens", 5000}, {"message_count", 7}}));
  EXPECT_EQ(bodies[1]["brief_version_id"], "h1");
  const std::string summary = bodies[1]["summary"];
  EXPECT_TRUE(summary.starts_with("Fixed login")) << summary;
  EXPECT_EQ(summary.find("ghp_abcdefghijklmnopqrstuvwxyz0123456789"), std::string::npos) << summary;
  EXPECT_EQ(agent.runs().at(0)["args"][1], "Sum it up");
  EXPECT_TRUE(log.has_line("SUBAGENT_COMPLETED", "agent_id=a1 type=Explore duration=0.0s tokens=1500 items=1"));
}

TEST_F(CompletionTest, EmptyWarmUpAndSessionlessSubagentsAreCutShort) {
  fake.on("GET", brief_path).reply_error(503, "down");
  agent.script({{{"stdout", "never"}}});
  const auto transcript = agent.dir().write_file("agent-a1.jsonl", "{}\n");
  CompletedSubagent empty = subagent({}, transcript);
  empty.message_count = 0;
  CompletedSubagent warmup = subagent({R"({"message":{"content":"Warmup"}})"}, transcript);
  CompletedSubagent sessionless = subagent({"{}"}, transcript);
  sessionless.service_session_id.clear();
  run({empty, warmup, sessionless}, 300ms);
  const std::vector<Json> bodies = patches();
  ASSERT_EQ(bodies.size(), 1u);  // the warm-up's statistics only
  EXPECT_FALSE(bodies[0].contains("summary"));
  EXPECT_TRUE(agent.runs().empty());
  EXPECT_EQ(fake.count("GET", brief_path), 0u);
  EXPECT_TRUE(log.has_line("SUBAGENT_COMPLETED",
                           "agent_id=a1 type=Explore duration=0.0s tokens=1500 items=0 (empty, skipping)"));
  EXPECT_TRUE(log.has_line("HAIKU_SUMMARY", "skipping summary for agent a1: warmup subagent"));
}

TEST_F(CompletionTest, TheServiceDownUsesTheBuiltInPromptWithoutAVersion) {
  fake.on("GET", brief_path).reply_error(503, "down");
  agent.script({{{"stdout", ""}}});
  const auto transcript = agent.dir().write_file("agent-a1.jsonl", "{}\n");
  run({subagent({"{}"}, transcript)});
  ASSERT_TRUE(fake.wait_for_requests(3, 10s));
  const std::vector<Json> bodies = patches();
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[1], (Json{{"summary", ""}}));
  EXPECT_EQ(agent.runs().at(0)["args"][1], fallback_brief_prompt(BriefType::SubagentSummary).content);
}

TEST(WarmupItems, MatchTheTwoSpellingsOnly) {
  const std::pair<const char*, bool> cases[] = {
      {R"({"content": "Warmup"})", true},
      {R"({"content":"Warmup"})", true},
      {R"({"content":  "Warmup"})", false},
      {R"({"content":"warmup"})", false},
  };
  for (const auto& [item, expected] : cases) EXPECT_EQ(is_warmup_item(item), expected) << item;
}

}  // namespace
}  // namespace vantrel::session
