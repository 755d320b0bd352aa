/*
 * Fixes the exact JSON text that a transcript upload is written as. One full and one bare record
 * of each kind are built as structs, passed through the compact writer and compared with a stored
 * string, so a change in key order, null handling or escaping shows up as a failure. A separate
 * case feeds in broken UTF-8 and checks the replacement characters. The sample builders and the
 * stored string describe the same data and have to be changed together.
 */
#include "types/api/transcript_upload.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace vantrel::types::api {
namespace {

// The body as the service has always received it, byte for byte: keys in ascending byte order
// at every depth, absent values null but for the turn's three optional keys, escapes as written.
constexpr std::string_view kGoldenUpload =
    R"({"subagent_signals":[{"agent_id":"a1","agent_type":"Explore","ended_at":"2026-01-01T00:00:02Z",)"
    R"("input_tokens":0,"output_tokens":5,"started_at":"2026-01-01T00:00:01Z","task_name":"Find",)"
    R"("tool_use_id":"toolu_t","type":"complete"},{"agent_id":null,"agent_type":null,"ended_at":null,)"
    R"("input_tokens":null,"output_tokens":null,"started_at":null,"task_name":null,"tool_use_id":"toolu_u",)"
    R"("type":"start"}],"turns":[{"content":"he said \"hi\"\n\ttab \\ ctrl\u0001 del)"
    "\x7F"
    R"( é 😀 </script>","content_type":"text","model":"claude-x","occurred_at":"2026-01-01T00:00:00Z",)"
    R"("raw_jsonl":"{\"a\":1}","raw_jsonl_index":7,"role":"assistant","subagent_tool_use_id":"toolu_1",)"
    R"("token_count":18446744073709551615,"tool_name":"Read","uuid":"u-1"},{"content":null,)"
    R"("content_type":"text","model":null,"occurred_at":null,"role":"user","token_count":null,)"
    R"("tool_name":null,"uuid":null}]})";

// The full turn sets `message_id` and `redacted`, neither of which appears in the expected text,
// so the comparison fails if the writer starts to send them. The token count is the largest
// unsigned 64-bit value and would lose digits if it passed through a double.
std::vector<TranscriptTurn> golden_turns() {
  TranscriptTurn full{.token_count = 18446744073709551615ULL,
                      .role = "assistant",
                      .content_type = "text",
                      .content = "he said \"hi\"\n\ttab \\ ctrl\x01 del\x7F \xC3\xA9 \xF0\x9F\x98\x80 </script>",
                      .occurred_at = "2026-01-01T00:00:00Z",
                      .uuid = "u-1",
                      .model = "claude-x",
                      .tool_name = "Read",
                      .message_id = "msg_never_sent",
                      .subagent_tool_use_id = "toolu_1",
                      .raw_jsonl = R"({"a":1})",
                      .raw_jsonl_index = 7,
                      .redacted = true};
  // Only the two words are set. `raw_jsonl`, `raw_jsonl_index` and `subagent_tool_use_id` then
  // vanish from the output, while the other unset members are written as null.
  TranscriptTurn bare{.role = "user", .content_type = "text"};
  return {full, bare};
}

std::vector<SubagentSignal> golden_signals() {
  // Zero input tokens must be written as 0, not null: a known count of nothing differs from an
  // unknown one. Designated initialisers have to follow the declaration order, which is not the
  // order of the keys in the output.
  SubagentSignal done{.input_tokens = 0,
                      .output_tokens = 5,
                      .type = "complete",
                      .tool_use_id = "toolu_t",
                      .agent_type = "Explore",
                      .task_name = "Find",
                      .agent_id = "a1",
                      .started_at = "2026-01-01T00:00:01Z",
                      .ended_at = "2026-01-01T00:00:02Z"};
  SubagentSignal started{.type = "start", .tool_use_id = "toolu_u"};
  return {done, started};
}

TEST(TranscriptUpload, WritesTheBodyTheServiceHasAlwaysReceived) {
  EXPECT_EQ(json::write_compact(TranscriptUpload{.subagent_signals = golden_signals(), .turns = golden_turns()}),
            kGoldenUpload);
  // Empty lists are still written as `[]`; neither key is dropped.
  EXPECT_EQ(json::write_compact(TranscriptUpload{}), R"({"subagent_signals":[],"turns":[]})");
}

TEST(TranscriptUpload, InvalidUtf8InATurnStillGivesValidJson) {
  // 0xFF can never occur in UTF-8, and 0xC3 opens a two-byte character that "b" does not complete.
  // The literal is split before "b" because a hex escape takes in every hex digit that follows,
  // and "b" is one.
  TranscriptTurn turn{.role = "assistant",
                      .content_type = "text",
                      .content =
                          "a\xFF\xC3"
                          "b"};
  const std::string row = json::write_compact(turn);
  EXPECT_EQ(row.find('\xFF'), std::string::npos) << row;
  // Each bad byte becomes its own U+FFFD, the bytes EF BF BD, and the "b" after them survives.
  EXPECT_NE(row.find("a\xEF\xBF\xBD\xEF\xBF\xBD"
                     "b"),
            std::string::npos)
      << row;
}

}  // namespace
}  // namespace vantrel::types::api
