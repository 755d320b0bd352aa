/*
 * Exercises the check that holds a user's prompt against the team's conventions, from its text
 * helpers up to the HTTP hook endpoint. The helpers are called directly with tables of inputs. The
 * whole check runs on a real runtime, with a scripted agent giving the verdict and a fake service
 * taking the override reports. A prompt passes the keyword filter, goes to the agent, and its
 * verdict becomes a block, a notice or nothing, where an empty reply means the prompt is allowed.
 * Blocks and notices also land in a shared challenge tracker, which the tests read back.
 */
#include "session/convention_check.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "fake_agent.hpp"
#include "runtime/runtime.hpp"
#include "session/hook_event_handling.hpp"
#include "session/hook_service.hpp"
#include "session_rig.hpp"
#include "support/fake_service.hpp"
#include "support/http_client.hpp"
#include "text/utf8.hpp"

namespace vantrel::session {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using testing::CapturedDebugLog;
using testing::FakeAgent;
using types::api::ConventionAnalysis;
using types::api::PlaybookConvention;

// The rationale carries markup so that tests can see it escaped in the generated text. The two
// parameters are the inputs that decide between logging, challenging and blocking.
PlaybookConvention convention(bool challenge, std::optional<std::string> severity) {
  PlaybookConvention c;
  c.id = "c1";
  c.category = "database";
  c.key = "engine";
  c.value = "postgres";
  c.anti_patterns = {"mysql"};
  c.rationale = "One <b>engine</b> to run";
  c.challenge_on_deviation = challenge;
  c.challenge_severity = std::move(severity);
  return c;
}

TEST(HasTechKeywords, FindsTechnologyWordsAndWholeShortWords) {
  // Some words count even inside a longer one ("reinstall"), while short ones must stand alone:
  // "add-ons" matches because the hyphen ends the word, "addition" does not. The non-ASCII rows
  // show that a letter such as Ä or Ş is neither folded to its ASCII look-alike nor skipped, and
  // that a wide space may stand between words.
  const std::pair<const char*, bool> cases[] = {
      {"please reinstall the tool", true},
      {"list the users", false},
      {"use aws for this", true},
      {"  ?!,. ", false},
      {"USE Redis", true},
      {"add-ons", true},
      {"addition", false},
      {"the ÄUTH flow", false},
      {"deploy it", true},
      {"ŞMS", false},
      {"npm\xE3\x80\x80install", true},
      {"gcp", true},
  };
  for (const auto& [prompt, expected] : cases) EXPECT_EQ(has_tech_keywords(prompt), expected) << prompt;
}

TEST(EnforcementFor, FollowsChallengeAndSeverity) {
  struct Case {
    bool challenge;
    std::optional<std::string> severity;
    ConventionEnforcement expected;
  };
  // The challenge flag is looked at first: without it even "error" is only logged. With it,
  // "error" blocks whatever its case or surrounding spaces, and the other severities here, a
  // missing one included, challenge.
  const Case cases[] = {
      {false, "error", ConventionEnforcement::LogOnly},       {true, " Error ", ConventionEnforcement::Block},
      {true, "ERROR", ConventionEnforcement::Block},          {true, "critical", ConventionEnforcement::Challenge},
      {true, std::nullopt, ConventionEnforcement::Challenge}, {true, "warning", ConventionEnforcement::Challenge},
  };
  for (const Case& c : cases)
    EXPECT_EQ(enforcement_for(convention(c.challenge, c.severity)), c.expected) << c.severity.value_or("none");
}

TEST(SanitizeForPrompt, NeutralisesMarkersMarkupFencesAndLength) {
  // Tab and newline survive, while the zero-width space, carriage return and DEL are removed. That
  // input is split into several literals because a hex escape takes every hex digit after it, so a
  // "b" directly behind \x8B would become part of the escape.
  const std::pair<std::string, std::string> cases[] = {
      {"[internal note", "[SANITIZED note"},
      {"[InTeRnAl x [END INTERNAL", "[SANITIZED x [END SANITIZED"},
      {"<script>", "&lt;script&gt;"},
      {"```rm```", "'''rm'''"},
      {"a\xE2\x80\x8B"
       "b\r\x7F"
       "c\td\ne",
       "abc\td\ne"},
      {std::string(600, 'x'), std::string(500, 'x')},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(sanitize_for_prompt(input), expected) << input;
  // Each "é" takes two bytes in UTF-8, so this is 1,200 bytes but 600 characters. A limit counted
  // in bytes would leave 250 characters, not 500.
  std::string wide;
  for (int i = 0; i < 600; ++i) wide += "é";
  EXPECT_EQ(text::character_count(sanitize_for_prompt(wide)), 500u);
}

TEST(ConventionResponse, TheNoticeVerbFollowsTheConfidence) {
  // The two values sit on either side of the switch: 0.85 still gets the cautious wording, and the
  // firm one starts above it.
  for (const auto& [confidence, verb] : {std::pair{0.85, "may conflict with"}, std::pair{0.86, "conflicts with"}}) {
    ConventionAnalysis analysis{
        .violated = true, .convention_id = "c1", .proposed_value = "mysql", .confidence = confidence};
    ConventionResponse response = build_convention_response("x", analysis, convention(true, "warning"));
    ASSERT_TRUE(std::holds_alternative<ConventionModify>(response));
    const std::string context = std::get<ConventionModify>(response).object["context"];
    EXPECT_TRUE(context.starts_with(std::string("---\n[Team Convention Notice]\n\nThis request (mysql) ") + verb +
                                    " a team convention."))
        << context;
    // The rationale reaches the agent's context, so its angle brackets must come out as entities
    // there.
    EXPECT_NE(context.find("Rationale: One &lt;b&gt;engine&lt;/b&gt; to run"), std::string::npos);
  }
  // With no proposed value the sentence drops the bracketed part, giving "This request conflicts"
  // instead of "This request (mysql) conflicts".
  ConventionAnalysis unnamed{.violated = true, .convention_id = "c1", .confidence = 0.9};
  ConventionResponse block = build_convention_response("x", unnamed, convention(true, "error"));
  ASSERT_TRUE(std::holds_alternative<ConventionBlock>(block));
  EXPECT_NE(std::get<ConventionBlock>(block).reason.find("This request conflicts with the team standard: postgres"),
            std::string::npos);
}

class ConventionCheckTest : public ::testing::Test {
 protected:
  ConventionCheckTest() {
    fake.on("POST", "/api/v1/o1/observability/convention_overrides")
        .reply_json(200, Json{{"data", {{"id", "ov1"}, {"status", "pending"}}}});
    // A plain pointer that owns nothing: the runtime is declared before the parts and so is
    // destroyed after them.
    parts.runtime = &rt;
    parts.client = services::ApiClient::create({.base_url = fake.url(), .request_timeout = 2s});
    parts.org_id = "o1";
    parts.challenges = challenges;
    // The fake agent is a script: on a loaded machine its start alone can take the program's five
    // seconds, so only the test of the limit itself uses a short one.
    parts.limit = 60s;
    // The spaces and the capital are deliberate: tests that keep this default also prove that the
    // severity is normalised on the way to a block.
    set_conventions({convention(true, " Error ")});
  }

  void set_conventions(std::vector<PlaybookConvention> list) {
    // The list is captured by value, and the coroutine reads it through the closure. The closure
    // must therefore stay in place until the task finishes, so change the conventions only between
    // checks, never during one.
    parts.conventions = [list]() -> runtime::Task<std::optional<std::vector<PlaybookConvention>>> { co_return list; };
  }

  // Runs one check to its end on the calling thread. An empty result means the prompt goes
  // through.
  std::optional<types::api::HookReply> check(const std::string& prompt) {
    const Json raw = {{"prompt", prompt}, {"session_id", "s"}, {"transcript_path", "/x"}};
    return rt.block_on(check_prompt_conventions(raw, parts));
  }

  // Scripts a verdict that always claims a violation of "c1" by "mysql", so the confidence and the
  // delay are what a test varies.
  void answer(double confidence, double sleep = 0) {
    Json verdict = {{"violated", true},          {"confidence", confidence}, {"convention_id", "c1"},
                    {"proposed_value", "mysql"}, {"reasoning", "r"},         {"suggested_alternative", nullptr}};
    agent.script({{{"stdout", verdict.dump()}, {"sleep", sleep}}});
  }

  CapturedDebugLog log;
  FakeAgent agent;
  vantrel::testing::FakeService fake;
  runtime::Runtime rt;
  std::shared_ptr<ChallengeTracker> challenges = std::make_shared<ChallengeTracker>();
  ConventionCheckParts parts;
};

TEST_F(ConventionCheckTest, AnErrorSeverityBlocksAndReportsTheOverride) {
  answer(0.9);
  std::optional<types::api::HookReply> reply = check("install mysql");
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->decision, "block");
  ASSERT_TRUE(reply->reason.has_value());
  EXPECT_TRUE(
      reply->reason->starts_with("[vantrel] Prompt blocked by team convention database/engine (severity: "
                                 "error).\n\nThis request (mysql) conflicts with the team standard: postgres"))
      << *reply->reason;
  // The report is awaited rather than read at once, since the check may answer before the service
  // has received it.
  ASSERT_TRUE(fake.wait_for_requests(1, 10s));
  const auto reports = fake.requests("POST", "/api/v1/o1/observability/convention_overrides");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].json()["override_reason"], "Convention blocked (severity: error)");
  // The two clock readings enclose the second block, so its time of raising can be checked from
  // both sides.
  const auto before = std::chrono::system_clock::now();
  answer(0.9);
  ASSERT_TRUE(check("install mysql").has_value());
  const auto after = std::chrono::system_clock::now();
  const std::vector<PendingChallenge> recorded = rt.block_on(challenges->challenges());
  // The same prompt blocked twice gives two entries; the tracker does not merge them.
  ASSERT_EQ(recorded.size(), 2u);
  for (const PendingChallenge& challenge : recorded) {
    EXPECT_EQ(challenge.convention_id, "c1");
    EXPECT_EQ(challenge.convention_name, "database/engine");  // the name the sidebar shows
  }
  // The window takes challenges raised strictly after the given instant. One nanosecond is taken
  // off so that a challenge raised at exactly the first reading still counts.
  const ChallengeTracker::Window latest = rt.block_on(challenges->window(before - 1ns, 5));
  ASSERT_EQ(latest.count, 1u);
  EXPECT_GE(latest.first[0].raised_at, before);
  EXPECT_LE(latest.first[0].raised_at, after);
}

TEST_F(ConventionCheckTest, AWarningsChallengeIsRecordedUnderTheConventionsName) {
  set_conventions({convention(true, "warning")});
  answer(0.9);
  ASSERT_TRUE(check("install mysql").has_value());
  const std::vector<PendingChallenge> recorded = rt.block_on(challenges->challenges());
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].convention_name, "database/engine");
  EXPECT_EQ(recorded[0].agent_session_id, "s");
  // The recorded message is the notice itself, not the user's prompt.
  EXPECT_TRUE(recorded[0].message.starts_with("---\n[Team Convention Notice]"));
}

// A tracker of thousands: the window copies only the first rows asked for, oldest first, and
// counts all of them, or those raised after a given instant.
TEST(ChallengeTrackerWindow, CountsAllAndCopiesOnlyTheOldestRows) {
  runtime::Runtime rt;
  ChallengeTracker tracker;
  EXPECT_EQ(rt.block_on(tracker.window(std::nullopt, 5)).count, 0u);
  constexpr std::size_t recorded = 3000;
  for (std::size_t i = 0; i < recorded; ++i) {
    rt.block_on(tracker.record_challenge("c" + std::to_string(i), "p", "v", std::string(200, 'm'), "s",
                                         i % 2 ? "" : "cat/key"));
  }
  std::vector<PendingChallenge> all = rt.block_on(tracker.challenges());
  ASSERT_EQ(all.size(), recorded);
  // Challenges recorded in quick succession can share an instant, so the id breaks the tie. The
  // window has to use the same order for the comparison of ids below to hold.
  std::sort(all.begin(), all.end(), [](const PendingChallenge& a, const PendingChallenge& b) {
    return a.raised_at != b.raised_at ? a.raised_at < b.raised_at : a.id < b.id;
  });
  const ChallengeTracker::Window window = rt.block_on(tracker.window(std::nullopt, 5));
  EXPECT_EQ(window.count, recorded);
  ASSERT_EQ(window.first.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(window.first[i].id, all[i].id) << i;

  // After the 2,990th: the last ten; after the last: none.
  const ChallengeTracker::Window late = rt.block_on(tracker.window(all[recorded - 11].raised_at, 5));
  // Counted from the data instead of assumed to be ten: entries sharing the 2,990th's instant are
  // not after it and would lower the number.
  std::size_t expected = 0;
  for (const PendingChallenge& c : all) expected += c.raised_at > all[recorded - 11].raised_at ? 1 : 0;
  EXPECT_EQ(late.count, expected);
  ASSERT_FALSE(late.first.empty());
  EXPECT_GT(late.first[0].raised_at, all[recorded - 11].raised_at);
  EXPECT_EQ(rt.block_on(tracker.window(all.back().raised_at, 5)).count, 0u);

  // A limit of zero asks for the count alone, with no rows copied.
  const ChallengeTracker::Window counted = rt.block_on(tracker.window(std::nullopt, 0));
  EXPECT_EQ(counted.count, recorded);
  EXPECT_TRUE(counted.first.empty());
}

TEST_F(ConventionCheckTest, AWarningGivesTheNoticeAsContext) {
  set_conventions({convention(true, "warning")});
  answer(0.9);
  std::optional<types::api::HookReply> reply = check("install mysql");
  ASSERT_TRUE(reply.has_value());
  // A notice leaves the decision unset, so the prompt proceeds with the text added to its context.
  EXPECT_FALSE(reply->decision.has_value());
  ASSERT_TRUE(reply->hookSpecificOutput.has_value());
  EXPECT_EQ(reply->hookSpecificOutput->hookEventName, "UserPromptSubmit");
  EXPECT_TRUE(reply->hookSpecificOutput->additionalContext->starts_with("---\n[Team Convention Notice]"));
}

TEST_F(ConventionCheckTest, DoubtOverridesAndMissingPartsAllow) {
  // The verdict still says violated; its confidence of 0.69 alone makes the check let the prompt
  // through.
  answer(0.69);
  EXPECT_FALSE(check("install mysql").has_value());
  EXPECT_TRUE(
      log.has_line("USER_PROMPT_SUBMIT", "no violation detected or low confidence (violated=true, confidence=0.69)"));

  answer(0.9);
  // Matches on all three values, so the prompt is let through only if the check hands over the id,
  // the proposal and the convention's value in that order.
  parts.is_overridden = [](std::string_view id, std::string_view proposed, std::string_view value) {
    return id == "c1" && proposed == "mysql" && value == "postgres";
  };
  EXPECT_FALSE(check("install mysql").has_value());
  // Cleared so that the allowed prompts below cannot owe their result to the override.
  parts.is_overridden = nullptr;

  EXPECT_FALSE(check("tell me a joke").has_value());  // fast path
  set_conventions({});
  EXPECT_FALSE(check("install mysql").has_value());
  // The two runs are the doubtful verdict and the overridden one: an override is looked up after
  // the agent has answered, because the proposed value comes from its verdict.
  EXPECT_EQ(agent.runs().size(), 2u);  // the fast path and the empty cache asked nobody
  EXPECT_EQ(fake.count("POST", "/api/v1/o1/observability/convention_overrides"), 0u);
}

TEST_F(ConventionCheckTest, ASlowAgentIsEndedAndThePromptAllowedAtTheLimit) {
  // The agent has to have started (its run logged) within the limit for its ending to show: on a
  // loaded machine that can take longer than a second, so the limit grows until it has.
  std::size_t attempts = 0;
  for (const std::chrono::milliseconds limit : {1000ms, 4000ms, 8000ms}) {
    ++attempts;
    parts.limit = limit;
    // Sixty seconds is far beyond the longest limit, so the agent cannot finish by itself and hide
    // a limit that does not work.
    answer(0.9, 60);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(check("install mysql").has_value());
    // The extra 3.5 seconds leave room for ending the agent after the limit has passed.
    EXPECT_LT(std::chrono::steady_clock::now() - started, limit + 3500ms);
    if (!agent.runs().empty()) break;
  }
  // One run an attempt at most (an agent ended as it wrote its log line can leave the line to
  // come late), each of them ended.
  const std::vector<Json> runs = agent.runs();
  ASSERT_FALSE(runs.empty());
  ASSERT_LE(runs.size(), attempts);
  for (const Json& run : runs) {
    const int pid = run["pid"];
    // Signal 0 delivers nothing and only asks whether the process exists. A process that has died
    // but was not waited for still exists, so this also requires the agent to have been reaped.
    EXPECT_NE(::kill(pid, 0), 0);
  }
  EXPECT_TRUE(log.has_line("ERROR", "[USER_PROMPT_SUBMIT] Haiku check timed out, allowing through"));
}

// Over the launch's playbook cache: the conventions it holds, and an override recorded there for
// the proposal (trimmed and lower-cased) lets the prompt through.
TEST_F(ConventionCheckTest, ThePlaybookCacheGivesTheConventionsAndTheOverrides) {
  services::PlaybookCache cache = services::sync_cache::new_state();
  ConventionCheckParts cached = convention_check_parts(cache, parts.client, parts.org_id, challenges);
  cached.runtime = &rt;
  cached.limit = parts.limit;  // the fixture's: the fake agent's start can take seconds
  parts = cached;
  answer(0.9);
  EXPECT_FALSE(check("install mysql").has_value());  // nothing cached yet
  EXPECT_TRUE(agent.runs().empty());

  // Filled after the parts were built: the check reads the cache when it runs, so later changes
  // take effect without building the parts again.
  cache.conventions->list = std::vector{convention(true, "error")};
  const auto blocked = check("install mysql");
  ASSERT_TRUE(blocked.has_value());
  EXPECT_EQ(blocked->decision, "block");

  cache.overrides->list = {types::api::ResolvedConventionOverride{"c1", " MySQL ", "postgres"}};
  EXPECT_FALSE(check("install mysql").has_value());
  // The blocked and the overridden prompt each asked the agent; the one sent while the cache was
  // empty did not.
  EXPECT_EQ(agent.runs().size(), 2u);
}

// Through the hook endpoint: the check answers UserPromptSubmit, and a task notification of the
// agent is not checked.
TEST_F(ConventionCheckTest, TheHookEndpointBlocksAndLetsTaskNotificationsThrough) {
  answer(0.9);
  HookServiceParts service_parts;
  service_parts.handle_event = handle_hook;
  service_parts.convention_check = parts;
  std::unique_ptr<HookService> hooks = HookService::start(rt, std::move(service_parts));
  auto post = [&](const std::string& prompt) {
    const Json body = {{"event_type", "UserPromptSubmit"},
                       {"data", {{"prompt", prompt}, {"session_id", "s"}, {"transcript_path", "/x"}}}};
    return vantrel::testing::http_request(hooks->port(), "POST", "/hook", body.dump(),
                                          {{"Content-Type", "application/json"}, {"X-Hook-Secret", hooks->secret()}});
  };
  const auto blocked = post("install mysql");
  ASSERT_EQ(blocked.status, 200);
  const Json reply = Json::parse(blocked.body);
  EXPECT_EQ(reply["decision"], "block");
  EXPECT_TRUE(reply["reason"].get<std::string>().starts_with("[vantrel] Prompt blocked by team convention"));
  // Just the decision and the reason: fields without a value are left out of the JSON, not written
  // as null.
  EXPECT_EQ(reply.size(), 2u);

  // The text contains "install", which would pass the keyword filter, so the run count staying at
  // one shows that the notification was set aside before the agent was asked.
  const auto notification = post("<task-notification>install mysql done</task-notification>");
  EXPECT_EQ(notification.status, 200);
  EXPECT_EQ(notification.body, "");
  EXPECT_EQ(agent.runs().size(), 1u);
}

}  // namespace
}  // namespace vantrel::session
