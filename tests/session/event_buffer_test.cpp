/*
 * Drives the buffer that collects session events and uploads them in batches to a fake service.
 * Pushes and settings travel as commands over a bounded channel to one task, which uploads when a
 * tick finds enough events, bytes or elapsed time, or when it is told to finalize. Clock and ticks
 * are worked by hand in most tests, so uploads happen at known moments and their contents can be
 * compared exactly. A service session id has to be set before anything is sent. Events carry a
 * running index, which shows what was delivered, in which order, and what was dropped.
 */
#include "session/event_buffer.hpp"

#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "services/client/api_client.hpp"
#include "session_rig.hpp"
#include "support/fake_service.hpp"

namespace vantrel::session {
namespace {

using namespace std::chrono_literals;
using testing::CapturedDebugLog;
using testing::ManualClock;
using testing::ManualTicks;
using types::api::BufferedEvent;

constexpr const char* events_path = "/api/v1/o1/observability/sessions/s1/events";

// The service's success reply. The listed sessions tell the buffer that new sessions were opened;
// the default names none.
std::string answer(const std::vector<std::string>& sessions_created = {}) {
  return nlohmann::json{{"data", {{"accepted", true}, {"items_stored", 1}, {"sessions_created", sessions_created}}}}
      .dump();
}

// The index ends up as a plain member of the uploaded event, where indexes() reads it back.
BufferedEvent numbered(std::size_t index, std::string type = "PostToolUse") {
  return BufferedEvent{std::move(type), "2026-01-02T03:04:05+00:00", nlohmann::json{{"index", index}}};
}

bool is_uuid(const std::string& text) {
  // The fixed 4 and the 8, 9, a or b that opens the fourth group mark a random (version 4) UUID.
  // Upper-case digits do not match.
  static const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  return std::regex_match(text, form);
}

class EventBufferTest : public ::testing::Test {
 protected:
  EventBufferTest() {
    fake.on("POST", events_path).reply(200, answer());
    client = services::ApiClient::create({.base_url = fake.url(), .request_timeout = 2s});
  }

  // With the manual clock and ticks no upload happens because real time has passed: a test has to
  // move the clock and tick.
  EventBufferHandle spawn() {
    return EventBufferHandle::spawn(rt, client, "o1", {.clock = clock.function(), .ticks = ticks});
  }

  // Pushes `count` events numbered from `first`, never more than the channel holds at once.
  void push(EventBufferHandle& buffer, std::size_t first, std::size_t count, const std::string& type = "PostToolUse") {
    for (std::size_t i = 0; i < count; ++i) {
      buffer.push_event(numbered(first + i, type));
      // Waits after every 500 events, well below the 1,024 commands the channel takes, so that
      // none of these pushes is refused.
      if ((i + 1) % 500 == 0) settle(buffer);
    }
    settle(buffer);
  }

  // Every command sent so far has been applied.
  EventBufferStats settle(EventBufferHandle& buffer) { return rt.block_on(buffer.stats()); }

  // The indexes of the events of one uploaded batch; a BufferOverflow event reads -1.
  static std::vector<long long> indexes(const vantrel::testing::CapturedRequest& request) {
    std::vector<long long> found;
    // Kept in a variable because looping over a member of the temporary that json() returns could
    // leave the loop reading a destroyed object.
    const nlohmann::json body = request.json();
    for (const auto& event : body["events"]) {
      found.push_back(event["event_type"] == "BufferOverflow" ? -1 : event["index"].get<long long>());
    }
    return found;
  }

  // The second argument is a count, not an end: range(15, 1) is just 15.
  static std::vector<long long> range(long long first, long long count) {
    std::vector<long long> values;
    for (long long i = 0; i < count; ++i) values.push_back(first + i);
    return values;
  }

  std::vector<vantrel::testing::CapturedRequest> uploads() const { return fake.requests("POST", events_path); }

  // The clock outlives the runtime: a buffer's task reads it until the task ends.
  vantrel::testing::FakeService fake;
  ManualClock clock;
  runtime::Runtime rt;
  std::shared_ptr<services::ApiClient> client;
  // Shared with the buffer it is given to. Tests that spawn several buffers replace it, so that a
  // tick reaches the new buffer and not one still ending.
  std::shared_ptr<ManualTicks> ticks = std::make_shared<ManualTicks>(rt);
};

TEST_F(EventBufferTest, FifteenEventsOrSevenSecondsCallForAnUpload) {
  EventBufferHandle buffer = spawn();
  buffer.set_service_session_id("s1");
  push(buffer, 0, 14);
  // Fourteen events and three seconds are each below their threshold, so this tick must pass
  // without an upload. The next push reaches the count with the clock unmoved, which shows that
  // the count alone is enough.
  clock.advance(3s);
  ASSERT_TRUE(ticks->tick());
  EXPECT_EQ(uploads().size(), 0u) << "14 events, 3 s after the start";
  push(buffer, 14, 1);
  ASSERT_TRUE(ticks->tick());
  ASSERT_EQ(uploads().size(), 1u) << "the 15th event";
  EXPECT_EQ(indexes(uploads()[0]), range(0, 15));

  push(buffer, 15, 1);
  // The seven seconds run from the last upload, made at 3 s on the manual clock: 9 s is too early,
  // 10 s is due.
  clock.advance(6s);
  ASSERT_TRUE(ticks->tick());
  EXPECT_EQ(uploads().size(), 1u) << "one event, 6 s after the last upload";
  clock.advance(1s);
  ASSERT_TRUE(ticks->tick());
  ASSERT_EQ(uploads().size(), 2u) << "one event, 7 s after the last upload";
  EXPECT_EQ(indexes(uploads()[1]), range(15, 1));
}

TEST_F(EventBufferTest, TheUploadCarriesTheSessionAndSortedFlatEvents) {
  EventBufferHandle buffer = spawn();
  buffer.set_service_session_id("s1");
  buffer.set_conversation_thread_id("thread-1");
  buffer.set_agent_session_id("agent-session");
  buffer.set_claude_code_version("2.1.346");
  buffer.push_event(
      {"PreToolUse", "2026-01-02T03:04:05+00:00", nlohmann::json{{"zeta", 1}, {"alpha", {{"b", 2}, {"a", 1}}}}});
  // The text ends in the first byte of a two-byte UTF-8 character with the second one absent. It
  // must be sent as the replacement character, since JSON cannot carry the broken byte.
  buffer.push_event({"Stop", "2026-01-02T03:04:06.5+00:00", nlohmann::json{{"bad_text", "caf\xC3"}}});
  ASSERT_TRUE(rt.block_on(buffer.finalize()).ok());

  ASSERT_EQ(uploads().size(), 1u);
  const vantrel::testing::CapturedRequest request = uploads()[0];
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  const nlohmann::json body = request.json();
  EXPECT_TRUE(is_uuid(body["batch_id"].get<std::string>())) << body["batch_id"];
  EXPECT_EQ(body["conversation_thread_id"], "thread-1");
  EXPECT_EQ(body["claude_session_id"], "agent-session");
  EXPECT_EQ(body["claude_code_version"], "2.1.346");
  // The events as written: the type, the data's members in byte order, then the time stamp.
  EXPECT_NE(request.body.find(R"({"event_type":"PreToolUse","alpha":{"a":1,"b":2},"zeta":1,)"
                              R"("timestamp":"2026-01-02T03:04:05+00:00"})"),
            std::string::npos)
      << request.body;
  EXPECT_NE(request.body.find("{\"event_type\":\"Stop\",\"bad_text\":\"caf\xEF\xBF\xBD\""), std::string::npos)
      << "invalid UTF-8 is sent replaced: " << request.body;
}

TEST_F(EventBufferTest, BatchesHoldAtMost500EventsAnd921600Bytes) {
  EventBufferHandle buffer = spawn();
  buffer.set_service_session_id("s1");
  push(buffer, 0, 1200);
  // One tick empties the whole buffer, here as 500, 500 and 200 events, without waiting for
  // further ticks.
  ASSERT_TRUE(ticks->tick());
  ASSERT_EQ(uploads().size(), 3u);
  EXPECT_EQ(indexes(uploads()[0]), range(0, 500));
  EXPECT_EQ(indexes(uploads()[1]), range(500, 500));
  EXPECT_EQ(indexes(uploads()[2]), range(1000, 200));
  std::set<std::string> batch_ids;
  for (const auto& request : uploads()) batch_ids.insert(request.json()["batch_id"].get<std::string>());
  EXPECT_EQ(batch_ids.size(), 3u) << "each batch has its own id";

  fake.clear_requests();
  // Two of these make 800,000 bytes and fit in a batch, while a third would bring it to 1,200,000,
  // over 921,600. Hence a batch of two and a batch of one.
  const std::string big(400'000, 'x');
  for (int i = 0; i < 3; ++i)
    buffer.push_event({"PostToolUse", std::nullopt, nlohmann::json{{"index", i}, {"big", big}}});
  settle(buffer);
  // Three events are far fewer than fifteen and the clock has not moved, so the waiting bytes are
  // what triggers this upload.
  ASSERT_TRUE(ticks->tick()) << "1.2 MB waiting calls for an upload";
  ASSERT_EQ(uploads().size(), 2u);
  EXPECT_EQ(indexes(uploads()[0]), range(0, 2));
  EXPECT_EQ(indexes(uploads()[1]), range(2, 1));
}

TEST_F(EventBufferTest, AnEventOver800KiBArrivesAsTheTruncationObject) {
  EventBufferHandle buffer = spawn();
  buffer.set_service_session_id("s1");
  // 850,000 characters exceed 800 KiB, which is 819,200 bytes, though the event would still fit in
  // a batch of 921,600.
  buffer.push_event({"PostToolUse", "2026-01-02T03:04:05+00:00", nlohmann::json{{"huge", std::string(850'000, 'y')}}});
  ASSERT_TRUE(rt.block_on(buffer.finalize()).ok());
  ASSERT_EQ(uploads().size(), 1u);
  // The event keeps its place, type and time stamp but loses its data. It is replaced rather than
  // dropped, so no overflow report comes with it.
  EXPECT_EQ(uploads()[0].json()["events"],
            nlohmann::json::parse(R"([{"event_type":"PostToolUse","_original_event_type":"PostToolUse",)"
                                  R"("_reason":"event_exceeded_800kb_limit","_truncated":true,)"
                                  R"("timestamp":"2026-01-02T03:04:05+00:00"}])"));
}

// How the buffer takes each kind of failed upload: kept and sent again after the pause, in order,
// or dropped for good and reported.
TEST_F(EventBufferTest, AFailedBatchIsSentAgainAfterThePauseARefusedOneIsReported) {
  struct Case {
    const char* what;
    // Adds one failing reply to the route, between the two successes that the loop sets up.
    std::function<void(vantrel::testing::FakeRoute&)> fail;
    bool kept;
  } cases[] = {
      {"503", [](auto& route) { route.reply_error(503, "down"); }, true},
      {"429", [](auto& route) { route.reply_error(429, "slow down", "", 1); }, true},
      {"401", [](auto& route) { route.reply_error(401, "who are you"); }, true},
      {"no answer in time", [](auto& route) { route.reply(200, answer()).delay(5s); }, true},
      {"400", [](auto& route) { route.reply_error(400, "bad"); }, false},
      {"413", [](auto& route) { route.reply_error(413, "too large"); }, false},
      {"422", [](auto& route) { route.reply_error(422, "unprocessable"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake.clear_requests();
    ticks = std::make_shared<ManualTicks>(rt);  // the buffer of the case before may still be ending
    auto route = fake.on("POST", events_path);
    route.reply(200, answer());
    // The replies are used in order: the first batch succeeds, the second meets this failure and
    // the third finds the service well again.
    c.fail(route);
    route.reply(200, answer());
    EventBufferHandle buffer = spawn();
    buffer.set_service_session_id("s1");
    push(buffer, 0, 1200);
    ASSERT_TRUE(ticks->tick());
    // A failure worth repeating stops the tick at the second batch, so that the order of events is
    // kept. A refusal does not hold up the rest: the third batch follows at once.
    ASSERT_EQ(uploads().size(), c.kept ? 2u : 3u);
    EXPECT_EQ(indexes(uploads()[0]), range(0, 500));
    EXPECT_EQ(indexes(uploads()[1]), range(500, 500));
    if (c.kept) {
      clock.advance(6s);
      ASSERT_TRUE(ticks->tick());
      EXPECT_EQ(uploads().size(), 2u) << "nothing before the pause of 7 s";
      clock.advance(1s);
      ASSERT_TRUE(ticks->tick());
      ASSERT_EQ(uploads().size(), 4u);
      EXPECT_EQ(indexes(uploads()[2]), range(500, 500)) << "the failed batch first";
      EXPECT_EQ(indexes(uploads()[3]), range(1000, 200));
      // The service may have stored the failed batch (its answer lost): the copy carries the same
      // id so that it can be recognised; every other batch has an id of its own.
      std::vector<std::string> ids;
      for (const auto& request : uploads()) ids.push_back(request.json()["batch_id"].get<std::string>());
      EXPECT_EQ(ids[2], ids[1]) << "sent again under its own id";
      // Four uploads but three ids, because the second and third uploads are the same batch.
      EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 3u);
      for (const std::string& id : ids) EXPECT_TRUE(is_uuid(id)) << id;
    } else {
      // The report takes the place of the 500 refused events and leads the next batch, followed by
      // events 1000 to 1199.
      std::vector<long long> expected = {-1};
      for (long long i = 1000; i < 1200; ++i) expected.push_back(i);
      EXPECT_EQ(indexes(uploads()[2]), expected) << "the refused batch is gone, and reported";
      EXPECT_EQ(uploads()[2].json()["events"][0]["dropped_event_count"], 500);
      // An hour is longer than any pause, so a batch still waiting to be repeated would show up
      // here.
      clock.advance(1h);
      ASSERT_TRUE(ticks->tick());
      EXPECT_EQ(uploads().size(), 3u) << "the refused batch never comes again";
    }
    clock.advance(1h);
  }
}

TEST_F(EventBufferTest, ThePauseDoublesUpTo120Seconds) {
  // The pause is 7 s doubled for each failure after the first: the fifth gives 112 s, and the
  // sixth would give 224 s but is held to 120 s. The row of 60 failures covers a count for which
  // plain doubling would no longer fit in 32 bits.
  const std::pair<std::uint32_t, long long> pauses[] = {{0, 0},  {1, 7},   {2, 14},  {3, 28},
                                                        {4, 56}, {5, 112}, {6, 120}, {60, 120}};
  for (const auto& [failures, seconds] : pauses) {
    EXPECT_EQ(event_upload_pause(failures).count(), seconds) << failures << " failures";
  }

  fake.on("POST", events_path).reply_error(503, "down");
  EventBufferHandle buffer = spawn();
  buffer.set_service_session_id("s1");
  push(buffer, 0, 15);
  ASSERT_TRUE(ticks->tick());
  std::size_t attempts = 1;
  for (long long pause : {7, 14, 28, 56, 112, 120, 120}) {
    // Moves to one second before the end of the pause and then onto it, so that both a pause cut
    // short and one drawn out fail. The repeated 120 at the end shows that the pause stays at its
    // ceiling.
    clock.advance(std::chrono::seconds(pause - 1));
    ASSERT_TRUE(ticks->tick());
    EXPECT_EQ(uploads().size(), attempts) << "a second before the pause of " << pause << " s ends";
    clock.advance(1s);
    ASSERT_TRUE(ticks->tick());
    EXPECT_EQ(uploads().size(), ++attempts) << "after the pause of " << pause << " s";
  }
  // The failing batch is the same 15 events in all eight uploads; failure neither splits nor
  // shrinks it.
  for (const auto& request : uploads()) EXPECT_EQ(indexes(request), range(0, 15));
}

TEST_F(EventBufferTest, NewSessionsResetTheCountsAndMoveTheActiveSession) {
  fake.on("POST", events_path).reply(200, answer({"s1", "s2"}));
  EventBufferHandle buffer = spawn();
  auto cell = std::make_shared<ActiveSessionCell>("s0");
  buffer.set_active_session_cell(cell);
  // Two prompts, two tool calls (the failed one counts too) and one compaction make the expected
  // 2, 2, 1. The Stop event adds to none of them.
  for (const char* type :
       {"UserPromptSubmit", "UserPromptSubmit", "PostToolUse", "PostToolUseFailure", "PreCompact", "Stop"}) {
    buffer.push_event({type, std::nullopt, nlohmann::json::object()});
  }
  EXPECT_EQ(settle(buffer), (EventBufferStats{2, 2, 1})) << "a failed tool call counts as a call";
  // Without a service session finalize succeeds yet keeps the events; the next finalize, made once
  // the id is set, sends them.
  EXPECT_TRUE(rt.block_on(buffer.finalize()).ok()) << "no service session yet: nothing to do";
  EXPECT_EQ(uploads().size(), 0u);
  buffer.set_service_session_id("s1");
  ASSERT_TRUE(rt.block_on(buffer.finalize()).ok());
  ASSERT_EQ(uploads().size(), 1u);
  // The reply named new sessions, so the counts start again from zero.
  EXPECT_EQ(settle(buffer), (EventBufferStats{0, 0, 0}));
  // Two sessions were created, and the last one listed becomes the active one.
  EXPECT_EQ(cell->get(), "s2");
}

TEST_F(EventBufferTest, TheLimitsDropTheOldestAndTheNextUploadReportsThem) {
  EventBufferHandle buffer = spawn();
  // Ten more than the 5,000 events the buffer keeps, so indexes 0 to 9 are pushed out.
  push(buffer, 0, 5010);
  // An event's data is spread out as members beside its type, which a bare string cannot be. The
  // event is counted as dropped and does not disturb the others.
  buffer.push_event({"PostToolUse", std::nullopt, nlohmann::json("not an object")});
  ASSERT_TRUE(ticks->tick());
  EXPECT_EQ(uploads().size(), 0u) << "nothing is sent without a service session";
  buffer.set_service_session_id("s1");
  ASSERT_TRUE(rt.block_on(buffer.finalize()).ok());
  const auto sent = uploads();
  // 5,000 kept events and the report make 5,001, which is ten full batches of 500 and one event
  // more.
  ASSERT_EQ(sent.size(), 11u);
  EXPECT_EQ(sent[0].json()["events"][0]["event_type"], "BufferOverflow");
  EXPECT_EQ(sent[0].json()["events"][0]["dropped_event_count"], 11) << "ten pushed out and one unwritable";
  const std::string stamp = sent[0].json()["events"][0]["timestamp"];
  EXPECT_TRUE(stamp.ends_with("+00:00")) << stamp;
  std::vector<long long> all;
  for (const auto& request : sent) {
    for (long long index : indexes(request)) all.push_back(index);
  }
  std::vector<long long> expected = {-1};
  for (long long i = 10; i < 5010; ++i) expected.push_back(i);
  EXPECT_EQ(all, expected);

  fake.clear_requests();
  // 800,000 bytes each: thirteen fit in 10,485,760 bytes, fourteen do not.
  const std::string chunk(800'000, 'z');
  for (int i = 0; i < 15; ++i)
    buffer.push_event({"PostToolUse", std::nullopt, nlohmann::json{{"index", i}, {"c", chunk}}});
  settle(buffer);
  ASSERT_TRUE(rt.block_on(buffer.finalize()).ok());
  std::vector<long long> big;
  for (const auto& request : uploads()) {
    for (long long index : indexes(request)) big.push_back(index);
  }
  // Events 0 and 1 made way for the last two. A single chunk stays below the 819,200 bytes at
  // which an event would be cut down, so the remaining thirteen arrive whole.
  EXPECT_EQ(big, (std::vector<long long>{-1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}));
  EXPECT_EQ(uploads()[0].json()["events"][0]["dropped_event_count"], 2);
}

// A flood while an upload holds the task: what the full channel refuses is counted and reported
// to the service; nothing vanishes without a trace.
TEST_F(EventBufferTest, EventsTheFullChannelRefusesAreReportedWithTheirCount) {
  // The first reply is held back for 1.5 s, which keeps the task inside its upload while the flood
  // arrives. Later replies come at once.
  fake.on("POST", events_path).reply(200, answer()).delay(1500ms).times(1).reply(200, answer());
  EventBufferHandle buffer = spawn();
  buffer.set_service_session_id("s1");
  push(buffer, 0, 15);
  // A tick returns only after the buffer has dealt with it, so it needs a thread of its own; here
  // it would block the flood.
  std::thread upload([&] { EXPECT_TRUE(ticks->tick()); });
  while (fake.requests("POST", events_path).empty()) std::this_thread::sleep_for(1ms);
  constexpr std::size_t flood = 3000;
  for (std::size_t i = 0; i < flood; ++i) buffer.push_event(numbered(15 + i));
  upload.join();
  settle(buffer);
  const EventBufferDelivery counted = rt.block_on(buffer.delivery());
  // With the task busy the channel can take no more than its capacity, so at least the remainder
  // of the flood is refused. The bound is not exact because the task may start reading again
  // before the flood ends.
  EXPECT_GE(counted.dropped_event_count, flood - event_buffer_capacity);
  ASSERT_TRUE(rt.block_on(buffer.finalize()).ok());

  std::uint64_t delivered = 0;
  std::uint64_t reported = 0;
  for (const auto& request : uploads()) {
    const nlohmann::json body = request.json();
    for (const auto& event : body["events"]) {
      // A report stands for events that were lost and must not be counted among the delivered
      // ones.
      if (event["event_type"] == "BufferOverflow") {
        reported += event["dropped_event_count"].get<std::uint64_t>();
      } else {
        ++delivered;
      }
    }
  }
  EXPECT_EQ(reported, counted.dropped_event_count);
  // The two sums together have to give 3,015: the first fifteen events and the flood of 3,000.
  EXPECT_EQ(delivered + reported, 15 + flood) << "every event delivered or counted as dropped";
  EXPECT_EQ(rt.block_on(buffer.delivery()), (EventBufferDelivery{reported, 0}))
      << "the total stays once reported; nothing is left undelivered";
}

// The last upload of a session: a service failing for a moment gets the batch once it answers;
// one that keeps failing costs at most the deadline, and what was lost is known.
TEST_F(EventBufferTest, TheLastUploadIsTriedAgainUntilItsDeadline) {
  fake.on("POST", events_path).reply_error(503, "busy").times(2).reply(200, answer());
  EventBufferHandle buffer = spawn();
  buffer.set_service_session_id("s1");
  push(buffer, 0, 3);
  // The manual clock does not move here, so these repeats cannot be waiting for the pause that
  // ticks obey; finalize works against a deadline in real time.
  ASSERT_TRUE(rt.block_on(buffer.finalize(std::chrono::steady_clock::now() + 10s)).ok());
  ASSERT_EQ(uploads().size(), 3u);
  for (const auto& request : uploads()) {
    EXPECT_EQ(indexes(request), range(0, 3)) << "the same events each time";
    EXPECT_EQ(request.json()["batch_id"], uploads()[0].json()["batch_id"]) << "under the same batch id";
  }
  EXPECT_EQ(rt.block_on(buffer.delivery()), (EventBufferDelivery{0, 0}));

  fake.clear_requests();
  fake.on("POST", events_path).reply_error(503, "down");
  // Four events, used through the rest of the test: first they stay undelivered, then the refusal
  // turns them into dropped ones.
  push(buffer, 3, 4);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(rt.block_on(buffer.finalize(started + 2s)).ok());
  // Two seconds above the deadline, to leave room for an attempt already under way when it passes.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);
  EXPECT_GE(uploads().size(), 2u) << "tried again";
  EXPECT_EQ(rt.block_on(buffer.delivery()).undelivered_event_count, 4u);

  fake.clear_requests();
  fake.on("POST", events_path).reply_error(422, "never");
  // The four events left from the failed finalize are sent again here, although nothing new was
  // pushed.
  EXPECT_TRUE(rt.block_on(buffer.finalize(std::chrono::steady_clock::now() + 10s)).ok())
      << "a refusal is no failure to deliver: its events count as dropped";
  EXPECT_EQ(uploads().size(), 1u) << "a refusal is not tried again";
  EXPECT_EQ(rt.block_on(buffer.delivery()).dropped_event_count, 4u);
}

TEST_F(EventBufferTest, ThreadsFollowTheAgentSessions) {
  struct Case {
    const char* what;
    std::function<void(EventBufferHandle&)> steps;
    std::function<void(const std::string& thread)> check;
  } cases[] = {
      {"a new thread replaces the entry of the current session",
       [](EventBufferHandle& b) {
         // Setting the session while T is the thread ties A to T. The new thread then overwrites
         // that entry, since A is still current, and restoring A gives the new id.
         b.set_conversation_thread_id("T");
         b.set_agent_session_id("A");
         b.new_conversation_thread();
         b.restore_thread_for_session("A");
       },
       [](const std::string& thread) { EXPECT_TRUE(is_uuid(thread) && thread != "T") << thread; }},
      {"another session before the new thread keeps A's entry",
       [](EventBufferHandle& b) {
         // Here B is current when the new thread starts, so the new id goes to B's entry. A still
         // leads to T.
         b.set_conversation_thread_id("T");
         b.set_agent_session_id("A");
         b.set_agent_session_id("B");
         b.new_conversation_thread();
         b.restore_thread_for_session("A");
       },
       [](const std::string& thread) { EXPECT_EQ(thread, "T"); }},
      {"a session without an entry keeps the thread",
       [](EventBufferHandle& b) {
         // A lookup that finds nothing must leave the thread alone rather than clear it or start a
         // new one.
         b.set_conversation_thread_id("T");
         b.restore_thread_for_session("nobody");
       },
       [](const std::string& thread) { EXPECT_EQ(thread, "T"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake.clear_requests();
    ticks = std::make_shared<ManualTicks>(rt);
    EventBufferHandle buffer = spawn();
    buffer.set_service_session_id("s1");
    c.steps(buffer);
    // The thread is seen only through an upload, so one event is pushed to give the batch that
    // carries it.
    buffer.push_event(numbered(0));
    ASSERT_TRUE(rt.block_on(buffer.finalize()).ok());
    ASSERT_EQ(uploads().size(), 1u);
    c.check(uploads()[0].json()["conversation_thread_id"].get<std::string>());
  }
}

TEST_F(EventBufferTest, ASlowServiceFillsTheChannelAndLaterCommandsAreDropped) {
  CapturedDebugLog log;
  fake.on("POST", events_path).reply(200, answer()).delay(1500ms).reply(200, answer());
  EventBufferHandle buffer = spawn();
  buffer.set_service_session_id("s1");
  buffer.push_event(numbered(0));
  // Started in the background: this thread has to go on pushing while the upload is held for 1.5
  // s.
  std::future<Result<void>> first = rt.spawn(buffer.finalize());
  // Pushing sooner could let the task take some events out of the channel, and the exact numbers
  // below would no longer hold.
  ASSERT_TRUE(fake.wait_for_requests(1));
  // The task is inside the upload now: the channel takes 1,024 commands and drops the rest.
  for (std::size_t i = 1; i <= 1100; ++i) buffer.push_event(numbered(i));
  ASSERT_TRUE(first.get().ok());
  ASSERT_TRUE(rt.block_on(buffer.finalize()).ok());
  const auto sent = uploads();
  std::vector<long long> later;
  // Starts at the second upload, as the first carried just event 0, taken before the channel
  // filled.
  for (std::size_t i = 1; i < sent.size(); ++i) {
    for (long long index : indexes(sent[i])) later.push_back(index);
  }
  // What the channel refused is reported with its number, ahead of the events it took.
  std::vector<long long> expected = {-1};
  // The channel refuses the newest commands, not the oldest: events 1 to 1,024 arrive and the last
  // 76 are lost.
  for (long long index : range(1, 1024)) expected.push_back(index);
  EXPECT_EQ(later, expected);
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent[1].json()["events"][0]["dropped_event_count"], 1100 - 1024);
  std::size_t dropped = 0;
  for (const std::string& line : log.lines("ERROR")) {
    // The log has one line for each refused command, so the lines must add up to the same 76 as
    // the report.
    if (line == "[EventBufferHandle] channel full or closed \u2014 message dropped") ++dropped;
  }
  EXPECT_EQ(dropped, 1100u - 1024u);
}

TEST_F(EventBufferTest, TheLastHandleMakesOneFinalUpload) {
  {
    EventBufferHandle buffer = spawn();
    buffer.set_service_session_id("s1");
    // The copy shares the buffer with the first handle. Both go at the end of this block, and the
    // upload must come once, not once for each handle.
    EventBufferHandle copy = buffer;
    push(buffer, 0, 3);
  }
  // Nothing ticked or called finalize, and three events are too few to be due, so this upload can
  // come only from the handles having gone.
  ASSERT_TRUE(fake.wait_for_requests(1));
  ASSERT_EQ(uploads().size(), 1u);
  EXPECT_EQ(indexes(uploads()[0]), range(0, 3));
}

TEST(EventBufferEnded, StatsAndFinalizeOfAnEndedTaskGiveZerosAndSuccess) {
  vantrel::testing::FakeService fake;
  fake.on("POST", events_path).reply(200, answer());
  runtime::Runtime rt;
  auto client = services::ApiClient::create({.base_url = fake.url()});
  auto ticks = std::make_shared<ManualTicks>(rt);
  EventBufferHandle buffer = EventBufferHandle::spawn(rt, client, "o1", {.ticks = ticks});
  buffer.set_service_session_id("s1");
  buffer.push_event({"UserPromptSubmit", std::nullopt, nlohmann::json::object()});
  ASSERT_EQ(rt.block_on(buffer.stats()), (EventBufferStats{1, 0, 0}));
  // Ends the task while a handle still exists, the opposite of the test before.
  rt.shutdown_signal().trigger();
  ASSERT_TRUE(fake.wait_for_requests(1)) << "the shutdown makes one last upload";
  // The count was 1 before the shutdown. Once the task has ended, the handle answers with zeros
  // instead of waiting for a reply that cannot come.
  EXPECT_EQ(rt.block_on(buffer.stats()), (EventBufferStats{0, 0, 0}));
  EXPECT_TRUE(rt.block_on(buffer.finalize()).ok());
}

TEST(EventBufferThreads, ManyThreadsPushAtOnceAndNothingIsLostOrDoubled) {
  vantrel::testing::FakeService fake;
  fake.on("POST", events_path).reply(200, answer());
  runtime::Runtime rt;
  auto client = services::ApiClient::create({.base_url = fake.url()});
  EventBufferHandle buffer = EventBufferHandle::spawn(rt, client, "o1", {.ticks = std::make_shared<ManualTicks>(rt)});
  buffer.set_service_session_id("s1");
  // 800 events in all, below the 1,024 commands the channel takes, so none may be refused even if
  // the task reads nothing until every thread is done.
  constexpr int threads = 20, per_thread = 40;
  std::vector<std::thread> pushers;
  for (int t = 0; t < threads; ++t) {
    pushers.emplace_back([&buffer, t] {
      // Every thread pushes through its own copy, so handles are copied and destroyed concurrently
      // as well as used.
      EventBufferHandle mine = buffer;
      // Gives each event a number of its own: thread 3 sends 120 to 159.
      for (int i = 0; i < per_thread; ++i) mine.push_event(numbered(static_cast<std::size_t>(t * per_thread + i)));
    });
  }
  for (auto& pusher : pushers) pusher.join();
  // The threads have been joined, so every push comes before this finalize and belongs to what it
  // must deliver.
  ASSERT_TRUE(rt.block_on(buffer.finalize()).ok());
  // A multiset keeps repeats, so an event delivered twice shows up as a count of two instead of
  // vanishing.
  std::multiset<long long> seen;
  for (const auto& request : fake.requests("POST", events_path)) {
    const nlohmann::json body = request.json();
    for (const auto& event : body["events"]) seen.insert(event["index"].get<long long>());
  }
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(threads * per_thread));
  for (long long i = 0; i < threads * per_thread; ++i) EXPECT_EQ(seen.count(i), 1u) << i;
}

}  // namespace
}  // namespace vantrel::session
