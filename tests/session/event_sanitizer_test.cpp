/*
 * Runs session events through sanitize_event in the three capture modes and, in the table tests,
 * compares the whole JSON result, so a field too many fails a case just as a missing one does.
 * Inputs and expected values are put together with common() and with(), paired with a mode in a
 * Case and checked by expect_cases. The two steps that add skill fields, detect_prompt_skill and
 * mark_skill_tool_use, are also called directly on JSON which they change in place. The last test
 * reads recorded events, plants credentials in their strings and searches the serialized output
 * for them. The tests share no mutable state, so their order does not matter.
 */
#include "session/event_sanitizer.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::session {
namespace {

using Json = nlohmann::json;

// The token is 32 equal letters so that the last test can search for the token alone: redaction
// keeps the word Bearer and replaces just what follows it.
const std::string bearer = "Bearer " + std::string(32, 'b');

// These fields tell two kinds of minimal capture apart: prompt, permission, stop and compact
// events keep them, while tool calls and their results lose them along with the content.
Json common() {
  return {{"session_id", "s1"}, {"transcript_path", "/h/.claude/projects/-p/s1.jsonl"}, {"cwd", "/p"}};
}

// The base is taken by value, so a shared input is never changed. The update replaces top-level
// keys whole and does not merge nested objects: giving a new tool_input with just a file_path also
// removes the old content key.
Json with(Json base, const Json& extra) {
  base.update(extra);
  return base;
}

// One row of a table: the name is printed when the row fails, and expected is the complete output,
// not a subset of it.
struct Case {
  std::string name;
  CaptureMode mode;
  std::string event;
  Json input;
  Json expected;
};

void expect_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // EXPECT rather than ASSERT lets the remaining rows run after a failure, so one run shows each
    // mode that broke.
    EXPECT_EQ(sanitize_event(c.event, c.input, c.mode), c.expected) << c.name;
  }
}

TEST(SanitizeEvent, PromptsBySkillAndMode) {
  const Json prompt = with(common(), {{"prompt", "/review please, api_key=abc"}});
  // Both fields are expected in minimal mode too, where the prompt itself is gone, so the name has
  // to be read before the prompt is dropped.
  const Json skill = {{"skill_invocation", true}, {"skill_name", "review"}};
  expect_cases({
      {"minimal drops the prompt, keeps the rest", CaptureMode::Minimal, "UserPromptSubmit", prompt,
       with(common(), skill)},
      {"structured redacts it", CaptureMode::Structured, "UserPromptSubmit", prompt,
       with(common(), with(skill, {{"prompt", "/review please, api_key=[REDACTED]"}}))},
      {"full redacts it", CaptureMode::Full, "UserPromptSubmit", with(common(), {{"prompt", "hi " + bearer}}),
       with(common(), {{"prompt", "hi Bearer [REDACTED]"}})},
      // The name is looked for in the redacted prompt: a secret is no skill name.
      {"a secret as the name", CaptureMode::Full, "UserPromptSubmit",
       with(common(), {{"prompt", "/sk-" + std::string(24, 'k')}}), with(common(), {{"prompt", "/[REDACTED_KEY]"}})},
  });
}

TEST(SanitizeEvent, PreToolUseByModeAndTool) {
  // Structured mode reduces this input to file_path, since old_string and new_string are file
  // content; full mode must return it unchanged because it holds nothing to redact.
  const Json edit =
      with(common(), {{"tool_name", "Edit"},
                      {"tool_use_id", "t1"},
                      {"tool_input", {{"file_path", "/p/a.rs"}, {"old_string", "x"}, {"new_string", "y"}}}});
  // The args carry a password, so the structured row checks marking and redaction together.
  // Minimal mode takes the skill name out of tool_input before dropping it, which leaves the name,
  // the id and the two skill fields.
  const Json skill_call = with(common(), {{"tool_name", "Skill"},
                                          {"tool_use_id", "t2"},
                                          {"tool_input", {{"skill", "deploy"}, {"args", "password=hunter2"}}}});
  // The isolation key is here to be dropped: structured mode picks out certain fields of an agent
  // call instead of passing on whatever it finds. The false value of run_in_background must
  // survive, so a field counts as present even when it is false.
  const Json agent_input = {{"description", "List files"},
                            {"prompt", "use token=" + std::string(24, 't')},
                            {"subagent_type", "general-purpose"},
                            {"run_in_background", false},
                            {"isolation", "worktree"}};
  // Shared by the Agent and Task rows, which must give the same result for the same input.
  const Json agent_kept = {{"description", "List files"},
                           {"prompt", "use token=[REDACTED]"},
                           {"subagent_type", "general-purpose"},
                           {"run_in_background", false}};
  // The timeout is expected to disappear while command and description stay, and the bearer token
  // sits inside a quoted shell argument, so redaction must work in the middle of a string and
  // leave the closing quote in place.
  const Json bash = with(
      common(), {{"tool_name", "Bash"},
                 {"tool_input",
                  {{"command", "curl -H 'Authorization: " + bearer + "'"}, {"description", "call"}, {"timeout", 5}}}});
  // A tool without rules of its own loses keys by name: content and old_string go, text stays. The
  // row without a tool name follows the same path, where {content, x} becomes {x}.
  const Json mcp = with(common(), {{"tool_name", "mcp__fake__echo"},
                                   {"tool_input", {{"content", "c"}, {"old_string", "o"}, {"text", "t"}}}});
  expect_cases({
      {"structured Edit keeps the path only", CaptureMode::Structured, "PreToolUse", edit,
       with(common(), {{"tool_name", "Edit"}, {"tool_use_id", "t1"}, {"tool_input", {{"file_path", "/p/a.rs"}}}})},
      {"full Edit keeps everything", CaptureMode::Full, "PreToolUse", edit, edit},
      {"minimal Skill",
       CaptureMode::Minimal,
       "PreToolUse",
       skill_call,
       {{"tool_name", "Skill"}, {"tool_use_id", "t2"}, {"is_skill", true}, {"skill_name", "deploy"}}},
      {"structured Skill marked and redacted", CaptureMode::Structured, "PreToolUse", skill_call,
       with(common(), {{"tool_name", "Skill"},
                       {"tool_use_id", "t2"},
                       {"is_skill", true},
                       {"skill_name", "deploy"},
                       {"tool_input", {{"skill", "deploy"}, {"args", "password=[REDACTED]"}}}})},
      {"structured Agent", CaptureMode::Structured, "PreToolUse",
       with(common(), {{"tool_name", "Agent"}, {"tool_input", agent_input}}),
       with(common(), {{"tool_name", "Agent"}, {"tool_input", agent_kept}})},
      {"structured Task like Agent", CaptureMode::Structured, "PreToolUse",
       with(common(), {{"tool_name", "Task"}, {"tool_input", agent_input}}),
       with(common(), {{"tool_name", "Task"}, {"tool_input", agent_kept}})},
      {"structured Bash", CaptureMode::Structured, "PreToolUse", bash,
       with(common(),
            {{"tool_name", "Bash"},
             {"tool_input", {{"command", "curl -H 'Authorization: Bearer [REDACTED]'"}, {"description", "call"}}}})},
      {"structured other tool loses contents", CaptureMode::Structured, "PreToolUse", mcp,
       with(common(), {{"tool_name", "mcp__fake__echo"}, {"tool_input", {{"text", "t"}}}})},
      {"structured missing tool name", CaptureMode::Structured, "PreToolUse",
       with(common(), {{"tool_input", {{"content", "c"}, {"x", 1}}}}), with(common(), {{"tool_input", {{"x", 1}}}})},
  });
}

TEST(SanitizeEvent, PostToolUseByModeAndTool) {
  // Structured mode flattens this shape: the metadata inside file moves up beside type, and
  // content is left out. The expected value in the table therefore has no file key.
  const Json read_response = {
      {"type", "text"},
      {"file",
       {{"filePath", "/p/a.rs"}, {"content", "fn main() {}"}, {"numLines", 1}, {"startLine", 1}, {"totalLines", 1}}}};
  // Covers three depths of trimming: originalFile goes as a whole, each hunk loses its lines but
  // keeps oldStart, and the 7 in the patch array, which is no object, must pass through without an
  // error.
  const Json edit_response = {
      {"filePath", "/p/a.rs"},
      {"oldString", "a"},
      {"newString", "b"},
      {"originalFile", "whole file"},
      {"structuredPatch", Json::array({{{"oldStart", 1}, {"lines", Json::array({"-a", "+b"})}}, 7})},
      {"userModified", false}};
  // The content and toolStats keys are dropped in structured mode, while the prompt stays in
  // redacted form beside the figures.
  const Json agent_response = {{"status", "completed"},     {"prompt", "secret_key=abc"},
                               {"agentId", "a1"},           {"content", Json::array({{{"text", "done"}}})},
                               {"totalDurationMs", 589},    {"totalTokens", 165},
                               {"totalToolUseCount", 1},    {"usage", {{"input_tokens", 240}}},
                               {"toolStats", {{"Bash", 1}}}};
  // Builds the input of a row; kept below builds the expected output in the same shape, so that a
  // row shows at a glance which side it describes.
  auto post = [](const std::string& tool, const Json& response) {
    return with(common(), {{"tool_name", tool}, {"tool_use_id", "t"}, {"tool_response", response}});
  };
  auto kept = [](const std::string& tool, const Json& response) {
    return with(common(), {{"tool_name", tool}, {"tool_use_id", "t"}, {"tool_response", response}});
  };
  // A dropped response means that the tool_response key is absent, not null or an empty object.
  const Json dropped_bash = with(common(), {{"tool_name", "Bash"}, {"tool_use_id", "t"}});
  // The two filePath rows differ by tool: with an empty path, Grep's answer is kept whole but
  // Read's is dropped, since it could still carry file content. In the minimal rows a missing tool
  // name and the number 3 both come out as an empty string, while tool_use_id may have any type
  // and is still redacted inside.
  expect_cases({
      {"structured Bash loses its output", CaptureMode::Structured, "PostToolUse",
       post("Bash", {{"stdout", "x"}, {"stderr", ""}}), dropped_bash},
      {"full Bash keeps it, redacted", CaptureMode::Full, "PostToolUse", post("Bash", {{"stdout", "api_key=abc"}}),
       kept("Bash", {{"stdout", "api_key=[REDACTED]"}})},
      {"structured Read keeps its metadata", CaptureMode::Structured, "PostToolUse", post("Read", read_response),
       kept("Read", {{"type", "text"}, {"filePath", "/p/a.rs"}, {"numLines", 1}, {"startLine", 1}, {"totalLines", 1}})},
      {"structured Edit hunks lose their lines", CaptureMode::Structured, "PostToolUse", post("Edit", edit_response),
       kept("Edit", {{"filePath", "/p/a.rs"},
                     {"oldString", "a"},
                     {"newString", "b"},
                     {"structuredPatch", Json::array({{{"oldStart", 1}}, 7})},
                     {"userModified", false}})},
      {"an empty filePath counts as none: Grep kept whole", CaptureMode::Structured, "PostToolUse",
       post("Grep", {{"filePath", ""}, {"numFiles", 2}}), kept("Grep", {{"filePath", ""}, {"numFiles", 2}})},
      {"an empty filePath counts as none: Read dropped", CaptureMode::Structured, "PostToolUse",
       post("Read", {{"filePath", ""}, {"content", "x"}}),
       with(common(), {{"tool_name", "Read"}, {"tool_use_id", "t"}})},
      {"structured Agent keeps its figures, prompt redacted", CaptureMode::Structured, "PostToolUse",
       post("Agent", agent_response),
       kept("Agent", {{"status", "completed"},
                      {"prompt", "secret_key=[REDACTED]"},
                      {"agentId", "a1"},
                      {"totalDurationMs", 589},
                      {"totalTokens", 165},
                      {"totalToolUseCount", 1},
                      {"usage", {{"input_tokens", 240}}}})},
      {"structured MCP answer (an array) dropped", CaptureMode::Structured, "PostToolUse",
       post("mcp__fake__echo", Json::array({{{"type", "text"}, {"text", "echo"}}})),
       with(common(), {{"tool_name", "mcp__fake__echo"}, {"tool_use_id", "t"}})},
      {"minimal without tool name",
       CaptureMode::Minimal,
       "PostToolUse",
       with(common(), {{"tool_response", 1}}),
       {{"tool_name", ""}}},
      {"minimal keeps any tool_use_id",
       CaptureMode::Minimal,
       "PostToolUse",
       with(common(), {{"tool_name", 3}, {"tool_use_id", {{"k", "password=x"}}}}),
       {{"tool_name", ""}, {"tool_use_id", {{"k", "password=[REDACTED]"}}}}},
  });
}

// Minimal capture keeps no content, whichever event carries it; Structured reduces a tool input
// the same way whichever event carries it.
TEST(SanitizeEvent, ContentOutsideTheToolEventsByMode) {
  const Json write_input = {{"file_path", "/p/a.txt"}, {"content", "the whole file"}};
  // Minimal mode removes just tool_input here: the suggestions and the common fields stay, unlike
  // in a tool call event, which shrinks to its name and id.
  const Json permission = with(common(), {{"tool_name", "Write"},
                                          {"tool_input", write_input},
                                          {"permission_suggestions", Json::array({{{"type", "setMode"}}})}});
  const Json stop = with(common(), {{"last_assistant_message", "the model's answer"}, {"stop_hook_active", false}});
  const Json compact = with(common(), {{"trigger", "manual"}, {"custom_instructions", "keep the plan"}});
  // The error of a failed Bash call contains the command's output, so structured mode drops it as
  // it drops stdout from a successful call. The timeout goes as well, by the same input rule as in
  // PreToolUse.
  const Json failure = with(common(), {{"tool_name", "Bash"},
                                       {"tool_input", {{"command", "make"}, {"description", "d"}, {"timeout", 5}}},
                                       {"tool_use_id", "t1"},
                                       {"error", "Exit code 1\nstderr text"},
                                       {"is_interrupt", false},
                                       {"duration_ms", 7}});
  // The counterpart of the Bash failure: a Write error is a plain message and stays, while the
  // file content in tool_input is still removed.
  const Json write_failure =
      with(common(), {{"tool_name", "Write"}, {"tool_input", write_input}, {"tool_use_id", "t2"}, {"error", "EACCES"}});
  // Works on its own copy, so the shared inputs stay whole for later rows. Erasing a key that is
  // absent does nothing, so a misspelled key would leave the expected value equal to the input.
  auto without = [](Json value, std::initializer_list<const char*> keys) {
    for (const char* key : keys) value.erase(key);
    return value;
  };
  expect_cases({
      {"minimal permission: no tool input", CaptureMode::Minimal, "PermissionRequest", permission,
       without(permission, {"tool_input"})},
      {"structured permission: the file's path only", CaptureMode::Structured, "PermissionRequest", permission,
       with(permission, {{"tool_input", {{"file_path", "/p/a.txt"}}}})},
      {"full permission: whole", CaptureMode::Full, "PermissionRequest", permission, permission},
      {"minimal Stop: no answer", CaptureMode::Minimal, "Stop", stop, without(stop, {"last_assistant_message"})},
      {"minimal SubagentStop: no answer", CaptureMode::Minimal, "SubagentStop", stop,
       without(stop, {"last_assistant_message"})},
      {"structured Stop keeps the answer", CaptureMode::Structured, "Stop", stop, stop},
      {"minimal PreCompact: no instructions", CaptureMode::Minimal, "PreCompact", compact,
       without(compact, {"custom_instructions"})},
      {"minimal failed call: name and id",
       CaptureMode::Minimal,
       "PostToolUseFailure",
       failure,
       {{"tool_name", "Bash"}, {"tool_use_id", "t1"}}},
      {"structured failed Bash call: command, no output", CaptureMode::Structured, "PostToolUseFailure", failure,
       with(without(failure, {"error"}), {{"tool_input", {{"command", "make"}, {"description", "d"}}}})},
      {"structured failed Write: path and error", CaptureMode::Structured, "PostToolUseFailure", write_failure,
       with(write_failure, {{"tool_input", {{"file_path", "/p/a.txt"}}}})},
      {"full failed call: whole", CaptureMode::Full, "PostToolUseFailure", failure, failure},
  });
}

TEST(SanitizeEvent, OtherEventsAndValuesAreRedactedOnly) {
  // The secret sits in a field of an event that has no capture rules, which shows that redaction
  // does not depend on the event or the mode.
  const Json notification = with(common(), {{"message", "Authorization: " + bearer}, {"notification_type", "x"}});
  for (CaptureMode mode : {CaptureMode::Full, CaptureMode::Structured, CaptureMode::Minimal}) {
    EXPECT_EQ(sanitize_event("Notification", notification, mode)["message"], "Authorization: Bearer [REDACTED]");
    // Event names are exact: a lower-case name is no PreToolUse.
    const Json lower = with(common(), {{"tool_name", "Bash"}, {"tool_input", {{"command", "ls"}, {"x", 1}}}});
    // Equality in minimal mode is the telling case: a real PreToolUse would lose its tool_input
    // and the common fields there.
    EXPECT_EQ(sanitize_event("pretooluse", lower, mode), lower);
    // Input that is no object must come back as it is, without an error from the code that looks
    // up tool fields.
    EXPECT_EQ(sanitize_event("PreToolUse", Json(42), mode), Json(42));
    // A bare string is redacted as well, and an export line is replaced whole, variable name
    // included.
    EXPECT_EQ(sanitize_event("Stop", Json("export A_TOKEN=x"), mode), Json("[REDACTED_ENV]"));
    // Keys stay as they are; only values are redacted.
    EXPECT_EQ(sanitize_event("Stop", Json{{"password=abc", "password=abc"}}, mode),
              (Json{{"password=abc", "password=[REDACTED]"}}));
  }
}

TEST(DetectPromptSkill, NamesOfLettersDigitsHyphensAndUnderscores) {
  struct SkillCase {
    std::string prompt;
    // Empty means that the prompt names no skill and the data must stay untouched.
    std::optional<std::string> name;
  };
  // A name starts with a letter or digit, in Unicode terms and not just ASCII, and must run up to
  // whitespace or the end of the prompt. Any other character after it voids the whole match:
  // "/a/b" gives no skill rather than "a". The slash must be the first character, and a byte that
  // is not valid UTF-8 also means no name.
  const SkillCase cases[] = {
      {"/review-pr and more", "review-pr"},
      {"/r\u00E9sum\u00E9_2\tnow", "r\u00E9sum\u00E9_2"},
      {"/\u0661\u0662\u2003x", "\u0661\u0662"},  // Arabic-Indic digits, then an em space
      {"/a", "a"},
      {"/", std::nullopt},
      {"/ x", std::nullopt},
      {"/-x", std::nullopt},
      {"/_x", std::nullopt},
      {"/a/b", std::nullopt},
      {"/a.b", std::nullopt},
      {" /x", std::nullopt},
      {"x/y", std::nullopt},
      {"/a\xFF", std::nullopt},
  };
  for (const SkillCase& c : cases) {
    // The old skill_name is planted so that both outcomes show: a match must overwrite it, and a
    // miss must neither clear it nor add skill_invocation.
    Json data = {{"prompt", c.prompt}, {"skill_name", "old"}};
    detect_prompt_skill(data);
    if (c.name) {
      EXPECT_EQ(data["skill_name"], *c.name) << c.prompt;
      EXPECT_EQ(data["skill_invocation"], true) << c.prompt;
    } else {
      EXPECT_EQ(data, (Json{{"prompt", c.prompt}, {"skill_name", "old"}})) << c.prompt;
    }
  }
  // A prompt that is not a string is skipped without an exception.
  Json not_a_string = {{"prompt", 5}};
  detect_prompt_skill(not_a_string);
  EXPECT_EQ(not_a_string, (Json{{"prompt", 5}}));
}

TEST(MarkSkillToolUse, OnlyTheSkillTool) {
  // An empty string is still a string, so it is recorded as the name.
  Json empty_name = {{"tool_name", "Skill"}, {"tool_input", {{"skill", ""}}}};
  mark_skill_tool_use(empty_name);
  EXPECT_EQ(empty_name["skill_name"], "");
  EXPECT_EQ(empty_name["is_skill"], true);

  // A name of the wrong type is left out, yet the call is still marked, because is_skill depends
  // on the tool name alone.
  Json no_name = {{"tool_name", "Skill"}, {"tool_input", {{"skill", 3}}}};
  mark_skill_tool_use(no_name);
  EXPECT_EQ(no_name, (Json{{"tool_name", "Skill"}, {"tool_input", {{"skill", 3}}}, {"is_skill", true}}));

  // The tool name is matched with its case, so "skill" gets no mark.
  Json other = {{"tool_name", "skill"}, {"tool_input", {{"skill", "x"}}}};
  mark_skill_tool_use(other);
  EXPECT_FALSE(other.contains("is_skill"));
}

// Every real hook input, in every mode, with a credential planted in every string it holds:
// none leaves in the clear.
TEST(SanitizeEvent, NoPlantedSecretSurvivesARealEvent) {
  // The recording is kept once, with the other records of the agent's own bodies.
  std::ifstream fixture(VANTREL_TYPES_FIXTURES "/hooks_real_2.1.346.jsonl");
  ASSERT_TRUE(fixture) << "hooks fixture missing";
  // The leading space separates the first credential from the recorded text it is appended to, so
  // it begins a word of its own.
  const std::string secrets = " ghp_" + std::string(36, 'g') + " password: hunter2 xoxb-1-2 " + bearer;
  // Held in a std::function because the lambda calls itself. Iterating over an object visits its
  // values, so keys stay as recorded and strings are reached at any depth.
  std::function<void(Json&)> plant = [&](Json& value) {
    if (value.is_string()) {
      value = value.get<std::string>() + secrets;
    } else if (value.is_structured()) {
      for (Json& element : value) plant(element);
    }
  };
  std::string line;
  int events = 0;
  while (std::getline(fixture, line)) {
    Json record = Json::parse(line);
    Json data = record["data"];
    // The event type is read from the record, not from this copy, so planting cannot change which
    // rules apply.
    plant(data);
    for (CaptureMode mode : {CaptureMode::Full, CaptureMode::Structured, CaptureMode::Minimal}) {
      const std::string out = sanitize_event(record["event_type"].get<std::string>(), data, mode).dump();
      // These are fragments of the secrets themselves. Labels such as "password" and "Bearer" may
      // remain in the output and are not searched for.
      for (const std::string& leak : std::vector<std::string>{"ghp_", "hunter2", "xoxb", std::string(32, 'b')}) {
        EXPECT_EQ(out.find(leak), std::string::npos) << record["event_type"] << " leaks " << leak;
      }
    }
    ++events;
  }
  // Without this check an empty fixture would pass, as the loop would never run.
  EXPECT_GT(events, 0);
}

}  // namespace
}  // namespace vantrel::session
