/*
 * Runs the service's agent calls against a scripted fake agent program and checks what reached it
 * and what came back. A test queues replies with agent.script, drives one coroutine to its end on
 * the fixture's runtime, then reads the logged runs for arguments, standard input, process ids and
 * time spans. Expected failures go through failure_of, which turns the thrown error into a value.
 * Two summary permits sit in a semaphore outside the fixture, so the tests that touch them also
 * check that both are free again or release them by hand.
 */
#include "session/haiku_service.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "fake_agent.hpp"
#include "redact/redact_secrets.hpp"
#include "runtime/runtime.hpp"
#include "session/jsonl_parser.hpp"
#include "support/captured_debug_log.hpp"
#include "support/files.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_env.hpp"

namespace vantrel::session::haiku_service {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using testing::assistant_line;
using testing::FakeAgent;
using testing::user_line;
using types::api::ConventionAnalysis;
using vantrel::testing::ScopedEnv;
using vantrel::testing::TempDir;

// A transcript of exactly `size` bytes (the last assistant text padded).
std::string transcript_of_size(std::size_t size) {
  // Full-size lines are added while more than 200 bytes would still be left after them, so once
  // the loop has added a line the rest has room for the padded last one. The subtraction is
  // unsigned: a size smaller than the first line plus an empty assistant line would wrap round.
  // The sum works out because 'w' and 'z' need no JSON escape, so each letter adds one byte.
  std::string text = user_line("summarize the repository");
  const std::string block(1000, 'w');
  while (text.size() + assistant_line(block).size() + 200 < size) text += assistant_line(block);
  const std::size_t empty_line = assistant_line("").size();
  text += assistant_line(std::string(size - text.size() - empty_line, 'z'));
  return text;
}

// Only the id varies, so two calls with the same id give equal conventions; the comparison of
// whole prompts relies on that.
types::api::PlaybookConvention convention(const std::string& id) {
  types::api::PlaybookConvention c;
  c.id = id;
  c.category = "database";
  c.key = "engine";
  c.value = "postgres";
  c.anti_patterns = {"mysql"};
  c.challenge_on_deviation = true;
  c.challenge_severity = "error";
  return c;
}

// How a run failed, taken inside the runtime: the error is copied there, so no exception object
// is shared between threads (the sanitizer cannot see libstdc++'s reference counts).
template <typename T>
std::optional<HaikuServiceError> failure_of(runtime::Runtime& rt, runtime::Task<T> task) {
  // The task is passed as a parameter, not captured, so the coroutine's own frame owns it across
  // suspensions. An empty result means the task finished without a HaikuServiceError; its value is
  // dropped. Other exception types are not caught here, so they are not mistaken for an expected
  // failure.
  return rt.block_on([](runtime::Task<T> run) -> runtime::Task<std::optional<HaikuServiceError>> {
    std::optional<HaikuServiceError> failure;
    try {
      co_await std::move(run);
    } catch (const HaikuServiceError& error) {
      failure = error;
    }
    co_return failure;
  }(std::move(task)));
}

class HaikuServiceTest : public ::testing::Test {
 protected:
  // Declared before the runtime and so destroyed after it: the fake agent's directory and log
  // outlive whatever the runtime still has to wind up.
  FakeAgent agent;
  runtime::Runtime rt;
};

TEST_F(HaikuServiceTest, ConventionCheckRunsTheAgentWithTheExactArgumentsAndARedactedPrompt) {
  agent.script({{{"stdout", R"({"violated":true,"confidence":0.9,"convention_id":"c1","proposed_value":"mysql"})"}}});
  // The prompt holds a key, a line break and double quotes, so one run covers redaction as well as
  // text that would need escaping in JSON or a shell.
  const std::string prompt = "install mysql with api_key=sk_live_abcdefghijklmnop1234\nand \"quotes\"";
  ConventionAnalysis analysis = rt.block_on(check_conventions(rt, prompt, {convention("c1")}));
  EXPECT_TRUE(analysis.violated);
  EXPECT_DOUBLE_EQ(analysis.confidence, 0.9);
  EXPECT_EQ(analysis.convention_id, "c1");

  const std::vector<Json> runs = agent.runs();
  ASSERT_EQ(runs.size(), 1u);
  const Json& args = runs[0]["args"];
  // Nine is \"-p\", the prompt and seven fixed arguments. The value after \"--tools\" is an empty
  // string that must still arrive as an argument of its own; if it were dropped the count would be
  // eight and the next option would be taken as its value.
  ASSERT_EQ(args.size(), 9u) << args.dump();
  EXPECT_EQ(args[0], "-p");
  EXPECT_EQ(Json::array({args[2], args[3], args[4], args[5], args[6], args[7], args[8]}),
            Json({"--model", "haiku", "--max-turns", "5", "--tools", "", "--no-session-persistence"}));
  // The prompt travels as an argument, so the convention check leaves standard input empty; a
  // summary uses it for the transcript.
  EXPECT_EQ(runs[0]["stdin"], "");
  const std::string sent = args[1];
  EXPECT_EQ(sent.find("sk_live_abcdefghijklmnop1234"), std::string::npos) << sent;
  EXPECT_NE(sent.find("install mysql"), std::string::npos);
  // Redaction has to come before the prompt is built. The checks on the start and end below pin
  // the wording itself, which this comparison cannot do because both sides come from the same
  // function.
  EXPECT_EQ(sent, convention_check_prompt(redact::redact_secrets(prompt), std::vector{convention("c1")}));
  EXPECT_TRUE(
      sent.starts_with("You are checking if a user's prompt violates any team conventions.\n\nTeam Conventions:\n[\n  "
                       "{\n    \"id\": \"c1\","));
  // The user's text stands between the closing quotes just as redaction left it, with its own
  // quotes and line break not escaped.
  EXPECT_TRUE(
      sent.ends_with("\"suggested_alternative\": \"what they should use instead (or null)\"\n}\n\nUser prompt: \"" +
                     redact::redact_secrets(prompt) + "\""));
}

TEST_F(HaikuServiceTest, ConventionPromptWithNoConventionsCarriesAnEmptyArray) {
  EXPECT_NE(convention_check_prompt("x", {}).find("Team Conventions:\n[]\n\nAnalyze"), std::string::npos);
}

// The answer must be bare JSON apart from white space around it. A code fence or a leading word is
// refused, not stripped, and so is an object without \"violated\"; each refusal is reported as
// cli_failed with the same prefix.
TEST_F(HaikuServiceTest, ConventionAnswersAreReadStrictly) {
  struct Case {
    std::string answer;
    std::optional<std::string> error_part;  // none: reads
  };
  const std::vector<Case> cases = {
      {"```json\n{\"violated\":false}\n```", "Claude CLI failed: Invalid JSON response: "},
      {"Sure: {\"violated\":false}", "Claude CLI failed: Invalid JSON response: "},
      {R"({"confidence":0.9})", "violated"},
      {R"(  {"violated":false}  )", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    agent.script({{{"stdout", c.answer}}});
    if (c.error_part) {
      std::optional<HaikuServiceError> e = failure_of(rt, check_conventions(rt, "use mysql", {}));
      ASSERT_TRUE(e.has_value()) << "read";
      EXPECT_EQ(e->kind(), HaikuErrorKind::cli_failed);
      EXPECT_NE(std::string(e->what()).find(*c.error_part), std::string::npos) << e->what();
      EXPECT_TRUE(std::string(e->what()).starts_with("Claude CLI failed: Invalid JSON response: ")) << e->what();
    } else {
      ConventionAnalysis analysis = rt.block_on(check_conventions(rt, "use mysql", {}));
      EXPECT_FALSE(analysis.violated);
      // Only \"violated\" is required: a missing confidence reads as 0.0.
      EXPECT_EQ(analysis.confidence, 0.0);
    }
  }
}

TEST_F(HaikuServiceTest, AFailedRunCarriesItsExitCodeAndTheFirst200CharactersOfItsErrorOutput) {
  std::string error_output;
  // This letter takes two bytes in UTF-8, so 200 characters are 400 bytes. A cut after 200 bytes
  // would keep only 100 letters and fail the comparison.
  for (int i = 0; i < 250; ++i) error_output += "é";
  agent.script({{{"exit", 3}, {"stderr", error_output}}});
  std::optional<HaikuServiceError> e = failure_of(rt, run_claude(rt, "in", "p"));
  ASSERT_TRUE(e.has_value());
  std::string expected = "Claude CLI failed: exit code 3: ";
  for (int i = 0; i < 200; ++i) expected += "é";
  EXPECT_EQ(std::string(e->what()), expected);
}

TEST_F(HaikuServiceTest, AMissingAgentProgramIsCliNotFound) {
  TempDir empty;
  // PATH now names one empty directory, so the lookup of the agent program finds nothing and the
  // run fails before any process exists to give an exit code.
  ScopedEnv path("PATH", empty.path().string());
  std::optional<HaikuServiceError> e = failure_of(rt, run_claude(rt, "", "p"));
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->kind(), HaikuErrorKind::cli_not_found);
  EXPECT_STREQ(e->what(), "Claude CLI not found. Ensure 'claude' is installed and in your PATH.");
}

TEST_F(HaikuServiceTest, TheAnswerIsTrimmedAndInvalidUtf8Replaced) {
  // JSON text cannot hold a lone 0xFF byte, so the output comes from an environment variable
  // instead of the script. That byte becomes U+FFFD, which is EF BF BD in UTF-8, and the white
  // space at both ends goes.
  ScopedEnv output("FAKE_CLAUDE_OUTPUT", "  \n answer \xff\n");
  EXPECT_EQ(rt.block_on(run_claude(rt, "", "p")), "answer \xEF\xBF\xBD");
}

TEST_F(HaikuServiceTest, SummaryRetriesOnceWithCondensedTextAfterAnOverLongPrompt) {
  // The 5000-byte noise line makes the raw and condensed texts differ, while the whole stays far
  // below 200'000 bytes, so the first run still gets the raw file.
  const std::string text = user_line("fix the login bug") + assistant_line("looked at auth.cpp") +
                           Json{{"type", "noise"}, {"pad", std::string(5000, 'n')}}.dump() + "\n";
  const fs::path file = agent.dir().write_file("t.jsonl", text);
  agent.script({{{"exit", 1}, {"stderr", "Prompt is too long"}}, {{"stdout", "the summary"}}});
  EXPECT_EQ(rt.block_on(summarize_file(rt, file, "Summarize")), "the summary");
  const std::vector<Json> runs = agent.runs();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0]["stdin"], text);
  EXPECT_EQ(runs[1]["stdin"], jsonl_parser::extract_agent_output(text).text);
  // The retry changes only standard input; the instruction is the same as in the first run.
  EXPECT_EQ(runs[1]["args"][1], "Summarize");
}

TEST_F(HaikuServiceTest, SummaryFailuresThatAreNotOverLongPromptsAreNotRetried) {
  const fs::path file = agent.dir().write_file("t.jsonl", user_line("x"));
  // The second reply would make a wrong retry succeed, so both the missing failure and a run count
  // of two would show it.
  agent.script({{{"exit", 1}, {"stderr", "rate limited"}}, {{"stdout", "never"}}});
  EXPECT_TRUE(failure_of(rt, summarize_file(rt, file, "S")).has_value());
  EXPECT_EQ(agent.runs().size(), 1u);
  std::optional<HaikuServiceError> e = failure_of(rt, summarize_file(rt, agent.dir().path() / "missing.jsonl", "S"));
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->kind(), HaikuErrorKind::file_read);
  EXPECT_TRUE(std::string(e->what()).starts_with("Failed to read file: ")) << e->what();
  // Still one run, the one from the first half: an unreadable file fails before an agent is
  // started.
  EXPECT_EQ(agent.runs().size(), 1u);
}

TEST_F(HaikuServiceTest, LargeFilesAreCondensedBeforeTheFirstRun) {
  agent.script({{{"stdout", "ok"}}});
  // The limit is inclusive: 200'000 bytes go out as they are, and one byte more is condensed
  // first.
  for (std::size_t size : {std::size_t{200'000}, std::size_t{200'001}}) {
    SCOPED_TRACE(size);
    const std::string text = transcript_of_size(size);
    ASSERT_EQ(text.size(), size);
    const fs::path file = agent.dir().write_file("big.jsonl", text);
    rt.block_on(summarize_file(rt, file, "S"));
    ASSERT_FALSE(agent.runs().empty());
    // The log keeps the runs of both sizes, so the last entry belongs to this one.
    const Json last = agent.runs().back();
    const std::string expected = size > 200'000 ? jsonl_parser::extract_agent_output(text).text : text;
    EXPECT_EQ(last["stdin"].get<std::string>(), expected);
    // Without this, a condenser that returned its input unchanged would pass the comparison above.
    if (size > 200'000) EXPECT_LT(expected.size(), text.size());
  }
}

TEST_F(HaikuServiceTest, ATranscriptThatCondensesToNothingStartsNoAgent) {
  std::string text;
  while (text.size() <= 200'000) text += "{\"type\":\"noise\"}\n";
  const fs::path file = agent.dir().write_file("empty.jsonl", text);
  std::optional<HaikuServiceError> e = failure_of(rt, summarize_file(rt, file, "S"));
  ASSERT_TRUE(e.has_value());
  EXPECT_STREQ(e->what(), "Claude CLI failed: Failed to extract condensed content from JSONL");
  EXPECT_TRUE(agent.runs().empty());
}

TEST_F(HaikuServiceTest, AtMostTwoSummariesRunAtOnce) {
  agent.script({{{"stdout", "s"}, {"sleep", 0.6}}});
  const fs::path file = agent.dir().write_file("t.jsonl", user_line("x"));
  std::vector<std::future<std::string>> running;
  // Each run sleeps 0.6 s, long enough for all three to overlap if nothing held the third back.
  for (int i = 0; i < 3; ++i) running.push_back(rt.spawn(summarize_file(rt, file, "S")));
  for (auto& one : running) EXPECT_EQ(one.get(), "s");
  const auto spans = agent.spans();
  ASSERT_EQ(spans.size(), 3u);
  for (const auto& span : spans) {
    int overlapping = 0;
    // Counts the runs active at the moment this one started, itself included, so 2 means one
    // other. The number of active runs can only rise at a start, so looking at the starts is
    // enough to find the peak.
    for (const auto& other : spans) overlapping += other.start <= span.start && span.start < other.end;
    EXPECT_LE(overlapping, 2);
  }
  EXPECT_EQ(cli_semaphore().available(), 2u);
}

TEST_F(HaikuServiceTest, GivingUpEndsAndReapsTheAgentProcess) {
  // The agent has to have started (its run logged) before the limit for the reaping to show; on a
  // loaded machine the fake's start can take longer than a short limit, so the limit grows until
  // it has. The agent itself would sleep far longer than any limit.
  std::vector<Json> runs;
  std::size_t attempts = 0;
  for (const std::chrono::milliseconds limit : {500ms, 2000ms, 8000ms}) {
    ++attempts;
    agent.script({{{"stdout", R"({"violated":false})"}, {"sleep", 60}}});
    const auto started = std::chrono::steady_clock::now();
    // An empty answer is how within reports that the limit ran out. The stop request it hands over
    // is passed on to the check, which is what lets the agent process be ended early.
    std::optional<ConventionAnalysis> answer = rt.block_on(within<ConventionAnalysis>(
        limit, [&](std::shared_ptr<runtime::StopRequest> stop) { return check_conventions(rt, "x", {}, stop); }));
    EXPECT_FALSE(answer.has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - started, limit + 4s);
    runs = agent.runs();
    if (!runs.empty()) break;
  }
  // One run an attempt at most (an agent ended as it wrote its log line can leave the line to
  // come late), and every one of them has been ended and reaped.
  ASSERT_FALSE(runs.empty());
  ASSERT_LE(runs.size(), attempts);
  for (const Json& run : runs) {
    const int pid = run["pid"];
    // Signal 0 delivers nothing and only asks whether the process exists. A process that has ended
    // but was not waited for still exists to kill, so ESRCH shows that it was reaped too.
    EXPECT_NE(::kill(pid, 0), 0);
    EXPECT_EQ(errno, ESRCH);
  }
  EXPECT_EQ(cli_semaphore().available(), 2u);
}

TEST_F(HaikuServiceTest, TheTimeLimitCoversTheWaitForAPermit) {
  agent.script({{{"stdout", "s"}}});
  const fs::path file = agent.dir().write_file("t.jsonl", user_line("x"));
  // Taking both permits by hand leaves the summary below nothing to do but wait.
  auto first = rt.block_on(cli_semaphore().acquire());
  auto second = rt.block_on(cli_semaphore().acquire());
  std::optional<std::string> answer = rt.block_on(within<std::string>(
      200ms, [&](std::shared_ptr<runtime::StopRequest> stop) { return summarize_file(rt, file, "S", stop); }));
  EXPECT_FALSE(answer.has_value());
  // The summary that gave up must also leave the queue, or a later release could hand a permit to
  // a waiter that is gone.
  EXPECT_EQ(cli_semaphore().waiting(), 0u);
  EXPECT_TRUE(agent.runs().empty());
  // The convention check takes no permit: it runs while both are held. (The limits below only
  // have to outlast the fake agent's start, which can take seconds on a loaded machine.)
  agent.script({{{"stdout", R"({"violated":false})"}}});
  EXPECT_TRUE(rt.block_on(within<ConventionAnalysis>(60s,
                                                     [&](std::shared_ptr<runtime::StopRequest> stop) {
                                                       return check_conventions(rt, "x", {}, stop);
                                                     }))
                  .has_value());
  first.release();
  second.release();
  // A failure inside the limit is not a time-out: it comes back at once.
  agent.script({{{"exit", 2}}});
  // A time-out would give an empty answer and throw nothing, so failure_of would find no error.
  // Finding one shows that the agent's failure passed through within.
  EXPECT_TRUE(failure_of(rt, within<ConventionAnalysis>(60s,
                                                        [&](std::shared_ptr<runtime::StopRequest> stop) {
                                                          return check_conventions(rt, "x", {}, stop);
                                                        }))
                  .has_value());
}

TEST(IsPromptTooLong, RecognisesTheFourFragmentsInAnyCase) {
  // The samples mix upper and lower case and put the fragment at different places in the text. An
  // agent time-out and an empty message must not count as an over-long prompt.
  const std::pair<const char*, bool> cases[] = {
      {"exit code 1: Prompt is too long", true},     {"input TOO LONG for model", true},
      {"context Exceeds the window", true},          {"Maximum context reached", true},
      {"exit code 124: timed out after 30s", false}, {"", false},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(is_prompt_too_long(text), expected) << text;
}

}  // namespace
}  // namespace vantrel::session::haiku_service
