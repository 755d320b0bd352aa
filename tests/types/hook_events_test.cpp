// Event batches: flattened events, the batch body, process-metrics data and the batch answer.

#include "types/api/hook_events.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <string>
#include <vector>

#include "record_reading.hpp"
#include "types/api/process_metrics.hpp"

namespace vantrel::types::api {
namespace {

using testing::error_of;
using testing::read_ok;

// Returns the written event, or the error detail behind `failed: `, so refusals can be compared as
// plain strings too.
std::string written(const BufferedEvent& event) {
  Result<std::string> text = write_buffered_event(event);
  return text ? text.value() : "failed: " + text.error().detail();
}

// The members of `data` are lifted into the event object itself; no `data` key is written. `b` is
// added before `a` to show that insertion order has no effect.
TEST(BufferedEvent, DataMembersComeBetweenTypeAndTimestampInByteOrder) {
  nlohmann::json data = nlohmann::json::object();
  data["b"] = 1;
  data["a"] = 2;
  EXPECT_EQ(written({"X", std::nullopt, data}), R"({"event_type":"X","a":2,"b":1})");

  // Byte order puts upper case before lower case, so `Z` precedes `a`. The nested object is sorted
  // as well, while its array keeps its order.
  data["Z"] = nlohmann::json::parse(R"({"y":[1.5,true],"x":null})");
  EXPECT_EQ(written({"X", "2026-01-15T10:00:00Z", data}),
            R"({"event_type":"X","Z":{"x":null,"y":[1.5,true]},"a":2,"b":1,"timestamp":"2026-01-15T10:00:00Z"})");
}

// Null and an empty object both add no members. Null is therefore a valid way to say that an event
// has no data, unlike the other non-object values refused further down.
TEST(BufferedEvent, NullDataWritesNothingForIt) {
  EXPECT_EQ(written({"Stop", std::nullopt, nullptr}), R"({"event_type":"Stop"})");
  EXPECT_EQ(written({"Stop", "t", nlohmann::json::object()}), R"({"event_type":"Stop","timestamp":"t"})");
}

// Parses `text` as JSON and fails on an object that holds a key twice.
::testing::AssertionResult has_no_duplicate_keys(const std::string& text) {
  // One set of keys for each object that is still open, innermost last. The same key in a parent
  // and its child is legal, so a single shared set would report false duplicates.
  std::vector<std::set<std::string>> open_objects;
  std::string duplicate;
  // The check has to watch the parse events, because the parsed value holds a key once however
  // often the text repeats it.
  auto callback = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    if (event == nlohmann::json::parse_event_t::object_start) open_objects.emplace_back();
    if (event == nlohmann::json::parse_event_t::object_end) open_objects.pop_back();
    if (event == nlohmann::json::parse_event_t::key && !open_objects.back().insert(parsed.get<std::string>()).second) {
      duplicate = parsed.get<std::string>();
    }
    // True keeps the parsed element; nothing is filtered out here.
    return true;
  };
  static_cast<void>(nlohmann::json::parse(text, callback));
  if (duplicate.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "key \"" << duplicate << "\" twice in " << text;
}

// The event's own `event_type` and `timestamp` keep their names, and a colliding data member gets
// the prefix `data_`. In the second case `data_event_type` and `data_data_event_type` are both
// taken, so the value 1 ends up under `data_data_data_event_type`. Sorting uses the final names:
// `data_timestamp` stands before `m`, although `timestamp` would follow it.
TEST(BufferedEvent, DataMembersNamedLikeTheEnvelopesAreRenamedNotRepeated) {
  struct Case {
    std::optional<std::string> timestamp;
    nlohmann::json data;
    std::string_view written;
  };
  for (
      const Case& c : {
          Case{
              "outer-t",
              {{"event_type", "inner"}, {"timestamp", "inner-t"}, {"m", 1}},
              R"({"event_type":"X","data_event_type":"inner","data_timestamp":"inner-t","m":1,"timestamp":"outer-t"})"},
          // The prefixed name is taken too: the prefix is repeated until the name is free.
          Case{std::nullopt,
               {{"event_type", 1}, {"data_event_type", 2}, {"data_data_event_type", 3}},
               R"({"event_type":"X","data_data_data_event_type":1,"data_data_event_type":3,"data_event_type":2})"},
          // Without a timestamp of the event's own, the data's `timestamp` collides with nothing.
          Case{std::nullopt, {{"timestamp", "inner-t"}}, R"({"event_type":"X","timestamp":"inner-t"})"},
      }) {
    std::string text = written({"X", c.timestamp, c.data});
    EXPECT_EQ(text, c.written) << c.data.dump();
    EXPECT_TRUE(has_no_duplicate_keys(text));
  }

  // The same rule must hold when the event is written inside a batch, where each event is a nested
  // object with its own set of keys.
  SendHookEventsRequest request;
  request.batch_id = "b";
  request.events = {{"A", "t", {{"timestamp", "x"}, {"event_type", "y"}}}};
  EXPECT_TRUE(has_no_duplicate_keys(write_send_hook_events_request(request).json));
}

// A scalar or a list has no member names to lift into the event, so writing fails and names the
// kind it got.
TEST(BufferedEvent, DataThatIsNotAnObjectCannotBeFlattened) {
  struct Case {
    nlohmann::json data;
    std::string kind;
  };
  // Signed and unsigned integers are distinct kinds in the JSON library, so -3 and 7u each get a
  // case. An array is refused even when it is empty.
  for (const Case& c : {Case{"text", "a string"}, Case{nlohmann::json::array(), "a sequence"}, Case{true, "a boolean"},
                        Case{-3, "an integer"}, Case{7u, "an integer"}, Case{0.5, "a float"}}) {
    EXPECT_EQ(written({"X", std::nullopt, c.data}), "failed: can only flatten structs and maps (got " + c.kind + ")")
        << c.data.dump();
  }
}

// A batch is never refused as a whole for one bad event: the good ones are sent and the bad one is
// reported beside the body.
TEST(SendHookEventsRequest, BatchLeavesOutOnlyTheEventsThatCannotBeWritten) {
  SendHookEventsRequest request;
  request.batch_id = "4f1c9a52-8d3e-4b7a-9c61-0e2f5a7b8c9d";
  request.events = {{"A", std::nullopt, {{"k", 1}}}, {"Bad", std::nullopt, "oops"}, {"C", "t", nullptr}};
  // The field `agent_session_id` is written under the key `claude_session_id`. The thread id is
  // not set, and its key is left out instead of being written as null.
  request.agent_session_id = "c";
  request.claude_code_version = "2.0.1";

  SendHookEventsBody body = write_send_hook_events_request(request);
  EXPECT_EQ(body.json, R"({"batch_id":"4f1c9a52-8d3e-4b7a-9c61-0e2f5a7b8c9d","events":[{"event_type":"A","k":1},)"
                       R"({"event_type":"C","timestamp":"t"}],"claude_session_id":"c","claude_code_version":"2.0.1"})");
  ASSERT_EQ(body.dropped.size(), 1u);
  // The index counts positions in `request.events`, not in the written list. There `C` moves up to
  // position 1, the very index reported for `Bad`.
  EXPECT_EQ(body.dropped[0].index, 1u);
  EXPECT_EQ(body.dropped[0].message, "can only flatten structs and maps (got a string)");
}

TEST(SendHookEventsRequest, EmptyBatchHasAnEmptyEventList) {
  // The fourth value is the conversation thread id. The empty optionals around it write no key,
  // but `events` is written even when it has no elements.
  SendHookEventsBody body = write_send_hook_events_request({"id", {}, {}, "thread", {}});
  EXPECT_EQ(body.json, R"({"batch_id":"id","events":[],"conversation_thread_id":"thread"})");
  EXPECT_TRUE(body.dropped.empty());
}

// The sample starts with `pid`, yet `pid` is written last of the data members, because they pass
// through a JSON object and come out sorted. The timestamp belongs to the event and still follows
// them.
TEST(ProcessMetrics, BecomesEventDataInNameOrder) {
  ProcessMetrics sample{4242, 12.5f, 1048576, 1.25, 0.5, "2.0.1"};
  BufferedEvent event{process_metrics_event_type, "2026-01-15T10:00:00Z", to_event_data(sample)};
  EXPECT_EQ(written(event), R"({"event_type":"ProcessMetrics","claude_code_version":"2.0.1","cpu_percent":12.5,)"
                            R"("cpu_system_seconds":0.5,"cpu_user_seconds":1.25,"memory_rss_bytes":1048576,"pid":4242,)"
                            R"("timestamp":"2026-01-15T10:00:00Z"})");

  // A measurement that is not finite keeps its key with the value null, since JSON has no NaN or
  // infinity. An unset version, by contrast, loses its key altogether.
  sample.cpu_percent = std::numeric_limits<float>::quiet_NaN();
  sample.cpu_user_seconds = std::numeric_limits<double>::infinity();
  sample.claude_code_version.reset();
  EXPECT_EQ(written({"ProcessMetrics", std::nullopt, to_event_data(sample)}),
            R"({"event_type":"ProcessMetrics","cpu_percent":null,"cpu_system_seconds":0.5,)"
            R"("cpu_user_seconds":null,"memory_rss_bytes":1048576,"pid":4242})");
}

// Only `accepted` and `items_stored` are given; the lists and the flag fall back to empty and
// false, and with no created session there is no new id.
TEST(SendHookEventsResponse, DefaultsAndTheNewActiveSession) {
  auto answer = read_ok<SendHookEventsResponse>(R"({"accepted":true,"items_stored":5})");
  EXPECT_TRUE(answer.accepted);
  EXPECT_EQ(answer.items_stored, 5u);
  EXPECT_TRUE(answer.subagents_created.empty());
  EXPECT_FALSE(answer.session_created);
  EXPECT_FALSE(new_service_session_id(answer));

  // With several created sessions the last one counts, so `s2` is returned and not `s1`.
  answer = read_ok<SendHookEventsResponse>(R"({"accepted":true,"items_stored":1,"sessions_created":["s1","s2"]})");
  EXPECT_EQ(new_service_session_id(answer), "s2");
}

// A default stands in for an absent key only. An explicit null is a type error, reported at the
// end of the value: in the first text `null` ends at column 56. A missing field is noticed at the
// closing brace instead, which is column 17 for `{"accepted":true}`.
TEST(SendHookEventsResponse, RefusesNullDefaultsAndMissingCounts) {
  EXPECT_EQ(error_of<SendHookEventsResponse>(R"({"accepted":true,"items_stored":1,"session_created":null})"),
            "invalid type: null, expected a boolean at line 1 column 56");
  EXPECT_EQ(error_of<SendHookEventsResponse>(R"({"accepted":true,"items_stored":1,"sessions_created":null})"),
            "invalid type: null, expected a sequence at line 1 column 57");
  EXPECT_EQ(error_of<SendHookEventsResponse>("{}"), "missing field `accepted` at line 1 column 2");
  EXPECT_EQ(error_of<SendHookEventsResponse>(R"({"accepted":true})"),
            "missing field `items_stored` at line 1 column 17");
  EXPECT_EQ(error_of<SendHookEventsResponse>(R"({"accepted":true,"items_stored":-1})"),
            "invalid value: integer `-1`, expected usize at line 1 column 34");
}

}  // namespace
}  // namespace vantrel::types::api
