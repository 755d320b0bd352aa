// The hook body between the hook command and the hook endpoint, the agent's hook inputs and the
// test harness's fixture file.

#include <gtest/gtest.h>

#include "types/api/fixture_line.hpp"
#include "types/api/hook_event_request.hpp"
#include "types/api/hook_input.hpp"
#include "types/api/hook_reply.hpp"
#include "types/record_test_helpers.hpp"

namespace vantrel::types::api {
namespace {

using testing::error_of;
using testing::fixture_text;

// ---- hook body -------------------------------------------------------------------------------------

// "ok: <event type>" or "<status> <text>".
std::string outcome_of(std::optional<std::string_view> content_type, std::string_view body) {
  // The reading holds either the request or a refusal with a status and a text; the event type is
  // enough to recognise a request that was read.
  HookBodyReading reading = read_hook_event_request(content_type, body);
  if (auto* request = std::get_if<HookEventRequest>(&reading)) return "ok: " + request->event_type;
  const auto& refusal = std::get<HookBodyRefusal>(reading);
  return std::to_string(refusal.status) + " " + refusal.text;
}

// The status tells the kind of refusal: 415 for the content type, 400 for text that is not JSON,
// 422 for JSON of the wrong shape. The content type is checked first: `{}` sent as `text/json`
// gives 415, not the missing field it would otherwise report.
TEST(HookBody, RefusalTable) {
  constexpr std::string_view json_type = "application/json";
  struct Case {
    std::optional<std::string_view> content_type;
    std::string_view body;
    std::string_view outcome;
  };
  // Media types match without regard to case, may carry parameters, and may end in `+json`. Text
  // after the closing brace is ignored. An array stands for the fields in order, event type then
  // data. Shape errors inside a field start with its path, as in `data.a:`, and a repeated key is
  // refused at the end of its second name, column 33.
  for (const Case& c : {
           Case{json_type, R"({"event_type":"Stop","data":null} trailing)", "ok: Stop"},
           Case{json_type, R"(  ["SessionStart",{"source":"startup"}])", "ok: SessionStart"},
           Case{"application/json; charset=utf-8", R"({"data":{},"event_type":"Stop"})", "ok: Stop"},
           Case{"Application/Vnd.Hook+JSON", R"({"data":{},"event_type":"Stop"})", "ok: Stop"},
           Case{json_type, R"({"event_type":1,"data":{}})",
                "422 Failed to deserialize the JSON body into the target type: event_type: invalid type: integer `1`, "
                "expected a string at line 1 column 15"},
           Case{json_type, R"({"event_type":"Stop"})",
                "422 Failed to deserialize the JSON body into the target type: missing field `data` at line 1 column "
                "21"},
           Case{json_type, R"({"event_type":"Stop","event_type":"Stop","data":1})",
                "422 Failed to deserialize the JSON body into the target type: duplicate field `event_type` at line 1 "
                "column 33"},
           Case{json_type, R"(["Stop"])",
                "422 Failed to deserialize the JSON body into the target type: invalid length 1, expected struct "
                "HookEventRequest with 2 elements at line 1 column 8"},
           Case{json_type, R"("Stop")",
                "422 Failed to deserialize the JSON body into the target type: invalid type: string \"Stop\", expected "
                "struct HookEventRequest at line 1 column 6"},
           Case{json_type, R"({"event_type":"Stop","data":{"a":[1,)",
                "400 Failed to parse the request body as JSON: data.a: EOF while parsing a value at line 1 column 36"},
           Case{json_type, R"({"event_type":"Stop","data":{"a":[1,]}})",
                "400 Failed to parse the request body as JSON: data.a: trailing comma at line 1 column 37"},
           Case{json_type, "",
                "400 Failed to parse the request body as JSON: EOF while parsing a value at line 1 column 0"},
           Case{"text/plain", R"({"event_type":"Stop","data":null})",
                "415 Expected request with `Content-Type: application/json`"},
           Case{std::nullopt, R"({"event_type":"Stop","data":null})",
                "415 Expected request with `Content-Type: application/json`"},
           Case{"text/json", "{}", "415 Expected request with `Content-Type: application/json`"},
       }) {
    EXPECT_EQ(outcome_of(c.content_type, c.body), c.outcome) << c.body;
  }
}

// Null is a value the sender chose, while a missing `data` key is refused with 422. The reader
// must keep the two apart, and the keys may come in either order.
TEST(HookBody, NullDataCountsAsPresent) {
  auto reading = read_hook_event_request("application/json", R"({"data":null,"event_type":"Stop"})");
  ASSERT_TRUE(std::holds_alternative<HookEventRequest>(reading));
  EXPECT_TRUE(std::get<HookEventRequest>(reading).data.is_null());
}

// The body goes out through a generic JSON object, so keys are sorted at every level. That puts
// `data` before `event_type`, the reverse of the order in which the struct is filled.
TEST(HookBody, IsWrittenAsASortedGenericObject) {
  nlohmann::json input = nlohmann::json::object();
  input["prompt"] = "hi";
  input["session_id"] = "s";
  input["cwd"] = "/w";
  // A braced list of pairs that start with strings becomes an object. The keys are given out of
  // order on purpose, in both the outer and the inner object.
  input["nested"] = {{"z", 1}, {"a", {{"y", true}, {"b", nullptr}}}};
  EXPECT_EQ(write_hook_event_request({"UserPromptSubmit", input}),
            R"({"data":{"cwd":"/w","nested":{"a":{"b":null,"y":true},"z":1},"prompt":"hi","session_id":"s"},)"
            R"("event_type":"UserPromptSubmit"})");
}

// ---- hook inputs -------------------------------------------------------------------------------------

nlohmann::json parsed(std::string_view text) {
  // Throws on malformed text, so the readers below get only well-formed values. Such values carry
  // no positions, which is why the expected errors name no line or column.
  return nlohmann::json::parse(text);
}

// An unset field writes no key at all, and a reply with nothing set is `{}`. The same holds one
// level down: the specific output can carry its event name without any additional context. Quotes
// and line breaks in the context are escaped.
TEST(HookReplyWriting, LeavesOutWhatIsNotSet) {
  struct Case {
    HookReply reply;
    std::string_view written;
  } cases[] = {
      {{}, "{}"},
      {{.hookSpecificOutput = HookSpecificOutput{"UserPromptSubmit", std::nullopt}},
       R"({"hookSpecificOutput":{"hookEventName":"UserPromptSubmit"}})"},
      {{.hookSpecificOutput = HookSpecificOutput{"UserPromptSubmit", "mind \"x\"\n"}},
       R"({"hookSpecificOutput":{"hookEventName":"UserPromptSubmit","additionalContext":"mind \"x\"\n"}})"},
      {{.decision = "block", .reason = "R"}, R"({"decision":"block","reason":"R"})"},
      {{.decision = "block", .reason = "R", .hookSpecificOutput = HookSpecificOutput{"Stop", "C"}},
       R"({"decision":"block","reason":"R","hookSpecificOutput":{"hookEventName":"Stop","additionalContext":"C"}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(write_hook_reply(c.reply), c.written);
}

TEST(UserPromptSubmitInput, ReadsPromptAndCommonKeys) {
  auto event = read_user_prompt_submit_event(
      parsed(R"({"session_id":"s","transcript_path":"/t.jsonl","cwd":"/w","prompt_id":"p","permission_mode":"default",)"
             R"("hook_event_name":"UserPromptSubmit","prompt":"RUN-ALL sizes"})"));
  // Must stop the test on failure, since the lines after it dereference the result.
  ASSERT_TRUE(event) << error_of(event);
  EXPECT_EQ(event->prompt, "RUN-ALL sizes");
  EXPECT_EQ(event->common.agent_session_id, "s");
  EXPECT_EQ(event->common.transcript_path, "/t.jsonl");
  EXPECT_EQ(event->common.cwd, "/w");
  EXPECT_EQ(event->common.permission_mode, "default");
  EXPECT_FALSE(event->common.effort_level);
}

// For the optional keys null means the same as absent. The required ones don't share this: a null
// `session_id` is refused in the table below.
TEST(UserPromptSubmitInput, OptionalKeysAbsentOrNull) {
  auto event = read_user_prompt_submit_event(
      parsed(R"({"prompt":"p","session_id":"s","transcript_path":"t","effort_level":null,"cwd":null})"));
  ASSERT_TRUE(event) << error_of(event);
  EXPECT_FALSE(event->common.cwd);
  EXPECT_FALSE(event->common.permission_mode);
  EXPECT_FALSE(event->common.effort_level);
}

// A wrong type is reported as soon as its key is read, before missing fields are looked for:
// `{"prompt":7}` complains about the integer, although the session id is missing as well. Missing
// fields follow in a fixed order, session id, transcript path, prompt, so `{}` names `session_id`.
// Arrays are refused here, unlike in the hook body, which reads them by position.
TEST(UserPromptSubmitInput, RefusalOrder) {
  struct Case {
    std::string_view data;
    std::string_view error;
  };
  for (const Case& c : {
           Case{R"(["p","s","t"])", "invalid type: sequence, expected struct UserPromptSubmitEvent"},
           Case{R"("p")", "invalid type: string \"p\", expected struct UserPromptSubmitEvent"},
           Case{"null", "invalid type: null, expected struct UserPromptSubmitEvent"},
           Case{R"({"prompt":"p","session_id":null,"transcript_path":"t"})", "invalid type: null, expected a string"},
           Case{R"({"prompt":"p","transcript_path":"t"})", "missing field `session_id`"},
           Case{R"({"prompt":"p","session_id":"s"})", "missing field `transcript_path`"},
           Case{R"({"session_id":"s","transcript_path":"t"})", "missing field `prompt`"},
           Case{"{}", "missing field `session_id`"},
           Case{R"({"prompt":7})", "invalid type: integer `7`, expected a string"},
       }) {
    EXPECT_EQ(error_of(read_user_prompt_submit_event(parsed(c.data))), c.error) << c.data;
  }
}

// A non-null `effort_level` wins over `effort.level`. A null one falls through, so
// `"effort_level":null` with an effort of `low` gives `low`.
TEST(HookInputCommon, EffortLevelFromEitherForm) {
  struct Case {
    std::string_view extra;
    std::optional<std::string> level;
  };
  for (const Case& c : {
           Case{R"("effort":{"level":"medium"})", "medium"},
           Case{R"("effort_level":"high")", "high"},
           Case{R"("effort_level":"high","effort":{"level":"medium"})", "high"},
           Case{R"("effort_level":null,"effort":{"level":"low"})", "low"},
           Case{R"("effort":{})", std::nullopt},
           Case{R"("effort":null)", std::nullopt},
           // Other shapes of `effort` are keys outside the record: they read, with no level.
           Case{R"("effort":"high")", std::nullopt},
           Case{R"("effort":{"level":3})", std::nullopt},
           Case{R"("effort":{"level":null,"mode":"x"})", std::nullopt},
           Case{R"("effort":[{"level":"low"}])", std::nullopt},
           Case{R"("effort":{"level":"low","budget":{"tokens":[1,2]}})", "low"},
           Case{R"("effort_level":"high","effort":"max")", "high"},
       }) {
    // The text starts with its opening brace, which `substr(1)` removes further down so that
    // `prompt` can be put in front of the same keys.
    std::string text = R"({"session_id":"s","transcript_path":"t",)" + std::string(c.extra) + "}";
    auto common = read_hook_event_common(parsed(text));
    ASSERT_TRUE(common) << error_of(common) << " " << text;
    EXPECT_EQ(common->effort_level, c.level) << text;
    // The prompt check reads the same input: another effort shape must not cost the prompt.
    auto prompt = read_user_prompt_submit_event(parsed(R"({"prompt":"p",)" + text.substr(1)));
    ASSERT_TRUE(prompt) << error_of(prompt) << " " << text;
    EXPECT_EQ(prompt->prompt, "p");
    EXPECT_EQ(prompt->common.effort_level, c.level) << text;
  }
}

// Every hook input recorded from the real agent carries the common keys, and its prompts read.
TEST(HookInputCommon, RealAgentInputsRead) {
  // The recorded inputs guard against readers that suit only the handwritten cases above.
  auto lines = load_fixture_lines(fixture_text("hooks_real_2.1.346.jsonl"));
  ASSERT_TRUE(lines) << lines.error().message();
  // The exact count shows that no recorded line was skipped. It has to change together with the
  // fixture file.
  ASSERT_EQ(lines.value().size(), 93u);
  // These counters prove that the conditional checks in the loop ran. Without them, a recording
  // with no prompts or no effort levels would pass unnoticed.
  int prompts = 0;
  int with_effort = 0;
  for (const FixtureLine& line : lines.value()) {
    auto common = read_hook_event_common(line.data);
    ASSERT_TRUE(common) << error_of(common) << " in " << line.event_type;
    EXPECT_FALSE(common->agent_session_id.empty());
    if (common->effort_level) {
      EXPECT_EQ(*common->effort_level, "medium");
      ++with_effort;
    }
    // The common keys are checked for each event, the prompt only where the event carries one.
    if (line.event_type != "UserPromptSubmit") continue;
    auto event = read_user_prompt_submit_event(line.data);
    ASSERT_TRUE(event) << error_of(event);
    EXPECT_FALSE(event->prompt.empty());
    ++prompts;
  }
  EXPECT_GT(prompts, 0);
  EXPECT_GT(with_effort, 0);
}

// ---- fixture file --------------------------------------------------------------------------------------

TEST(FixtureFile, SkipsBlankLinesAndReadsDefaults) {
  // Covers a Windows line ending, an empty line, a line of spaces, and a last line without a line
  // break. The last entry is an array of two, so its delay is left to the default.
  auto lines = load_fixture_lines(
      "{\"event_type\":\"Stop\",\"data\":null}\r\n\n   \n"
      "{\"event_type\":\"SessionStart\",\"data\":{\"source\":\"startup\"},\"delay_ms\":250}\n"
      "[\"Notification\",{}]");
  ASSERT_TRUE(lines) << lines.error().message();
  ASSERT_EQ(lines.value().size(), 3u);
  EXPECT_TRUE(lines.value()[0].data.is_null());
  // No delay was given on this line, and zero is the default.
  EXPECT_EQ(lines.value()[0].delay_ms, 0u);
  EXPECT_EQ(lines.value()[1].delay_ms, 250u);
  EXPECT_EQ(lines.value()[2].event_type, "Notification");
}

// Loading stops at the first bad line and returns no partial list, so the broken `{bad` is never
// reported.
TEST(FixtureFile, FirstBadLineEndsTheLoading) {
  struct Case {
    std::string_view text;
    std::string_view message;
  };
  for (const Case& c : {
           Case{"{\"event_type\":\"Stop\",\"data\":1}\n\n\n{\"data\":1}\n{bad",
                "fixture line 2 parse error: missing field `event_type` at line 1 column 10"},
           Case{"{\"event_type\":\"Stop\",\"data\":1,\"delay_ms\":-5}",
                "fixture line 1 parse error: invalid value: integer `-5`, expected u64 at line 1 column 43"},
           Case{"{\"event_type\":\"Stop\"}", "fixture line 1 parse error: missing field `data` at line 1 column 21"},
       }) {
    auto lines = load_fixture_lines(c.text);
    ASSERT_FALSE(lines);
    EXPECT_EQ(lines.error().kind(), AppError::Kind::Api);
    // The loader reports its error as the Api kind with status 0, and the whole message is in the
    // detail.
    EXPECT_EQ(lines.error().status(), 0);
    EXPECT_EQ(lines.error().detail(), c.message);
  }
}

}  // namespace
}  // namespace vantrel::types::api
