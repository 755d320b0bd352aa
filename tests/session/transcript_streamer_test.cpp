/*
 * Drives the transcript streamer through a fake HTTP service and checks which turns are uploaded,
 * in what batches, and what is logged. A test binds a transcript path, changes the file, and then
 * either waits for a cycle or finalises, after which the recorded request bodies are compared with
 * the expected uuids. A short cycle shows the periodic uploads, while a one-hour cycle leaves just
 * the first pass and the finalisation, so the batches can be predicted. The last test needs no
 * streamer: it checks the expiry rule for pending tasks against a fixed clock.
 */
#include "session/transcript_streamer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "redact/redact_secrets.hpp"
#include "runtime/runtime.hpp"
#include "services/client/api_client.hpp"
#include "session_rig.hpp"
#include "support/fake_service.hpp"
#include "support/files.hpp"

namespace vantrel::session {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using testing::AgentHomeDir;
using testing::CapturedDebugLog;

const std::string transcript_route = "/api/v1/org-1/observability/sessions/sess-1/transcript";

// One JSON object and its newline, the form in which a transcript grows. The uuid is what the
// tests later look for in the uploads.
std::string streamed_user_line(const std::string& uuid, const std::string& prompt = "a prompt") {
  return Json{{"type", "user"}, {"uuid", uuid}, {"message", {{"content", prompt}}}}.dump() + "\n";
}

void append(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::app | std::ios::binary);
  out << bytes;
}

// Members are destroyed in reverse order, so the runtime goes before the fake service and the home
// directory that its work uses. path is built from agent and must stay below it.
class StreamerTest : public ::testing::Test {
 protected:
  StreamerTest() {
    client = services::ApiClient::create({.base_url = fake.url(), .request_timeout = 2s});
    client->set_token("tok");
  }

  // Uses whatever client the fixture holds at the time of the call, so a test can swap the client
  // first. The subagent delay is cut to 1 ms to keep finalisation quick.
  TranscriptStreamerHandle start(std::chrono::steady_clock::duration cycle = 50ms,
                                 TranscriptCapture mode = TranscriptCapture::Standard) {
    TranscriptStreamerOptions options;
    options.cycle = cycle;
    options.subagent_delay = 1ms;
    options.read.home = agent.lookup;
    return TranscriptStreamerHandle::spawn(rt, client, "org-1", "sess-1", mode, std::move(options));
  }

  // Parses the recorded requests afresh on each call, so two calls can differ while the streamer
  // is still running.
  std::vector<Json> uploads() const {
    std::vector<Json> bodies;
    for (const auto& request : fake.requests("POST", transcript_route)) bodies.push_back(request.json());
    return bodies;
  }

  static std::vector<std::string> uuids(const Json& body) {
    std::vector<std::string> found;
    // A row without a uuid shows up as "?" and fails the comparison instead of throwing.
    for (const Json& row : body["turns"]) found.push_back(row.value("uuid", "?"));
    return found;
  }

  // Ends the streamer and waits for it, so that uploads and log lines can be checked without a
  // race. A timeout leaves only this helper, not the calling test; get() then rethrows an
  // exception the task may have ended with.
  static void finish(TranscriptStreamerHandle& streamer) {
    streamer.finalize();
    streamer.release();
    ASSERT_EQ(streamer.finished().wait_for(20s), std::future_status::ready);
    streamer.finished().get();
  }

  bool wait_for_uploads(std::size_t count) {
    // Polls for at most 2000 * 5 ms, about 10 seconds, before giving up.
    for (int i = 0; i < 2000 && uploads().size() < count; ++i) std::this_thread::sleep_for(5ms);
    return uploads().size() >= count;
  }

  vantrel::testing::FakeService fake;
  AgentHomeDir agent;
  fs::path path = agent.projects / "p" / "s.jsonl";
  runtime::Runtime rt;
  std::shared_ptr<services::ApiClient> client;
};

TEST_F(StreamerTest, ThreeAppendedLinesGoInOneUpload) {
  fake.on("POST", transcript_route).reply(200, "{}");
  vantrel::testing::write_file(path, "");
  TranscriptStreamerHandle streamer = start();
  streamer.send(SetTranscriptPath{path});
  // Leaves room for about two 50 ms cycles over the empty file, which must not produce an empty
  // upload.
  std::this_thread::sleep_for(120ms);
  EXPECT_TRUE(uploads().empty());
  // Appended as one string: with separate writes a cycle could fall in between and split the turns
  // over two uploads.
  append(path, streamed_user_line("u1") + streamed_user_line("u2") + streamed_user_line("u3"));
  ASSERT_TRUE(wait_for_uploads(1));
  // Several more cycles pass here, so a streamer that sent the same lines again would be caught.
  std::this_thread::sleep_for(200ms);
  const std::vector<Json> bodies = uploads();
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(uuids(bodies[0]), (std::vector<std::string>{"u1", "u2", "u3"}));
  EXPECT_EQ(bodies[0]["subagent_signals"], Json::array());
  EXPECT_EQ(fake.requests("POST", transcript_route)[0].header("Authorization"), "Bearer tok");
  finish(streamer);
  EXPECT_EQ(uploads().size(), 1u);
}

TEST_F(StreamerTest, ABearerTokenLeavesRedactedInContentAndRawLine) {
  fake.on("POST", transcript_route).reply(200, "{}");
  const std::string token = "sk-live-abcdefghijklmnopqrstuvwxyz0123456789";
  const std::string prompt = "curl -H 'Authorization: Bearer " + token + "' https://example.invalid";
  vantrel::testing::write_file(path, streamed_user_line("u1", prompt));
  TranscriptStreamerHandle streamer = start();
  streamer.send(SetTranscriptPath{path});
  ASSERT_TRUE(wait_for_uploads(1));
  const Json row = uploads()[0]["turns"][0];
  EXPECT_EQ(row["content"], redact::redact_secrets(prompt));
  EXPECT_EQ(row["content"].get<std::string>().find(token), std::string::npos);
  EXPECT_EQ(row["raw_jsonl"].get<std::string>().find(token), std::string::npos) << row["raw_jsonl"];
  // Redaction must leave the raw line parseable JSON with its uuid intact.
  EXPECT_EQ(Json::parse(row["raw_jsonl"].get<std::string>())["uuid"], "u1");
  // Searching the whole body also catches the token in a field not checked above.
  EXPECT_EQ(fake.requests("POST", transcript_route)[0].body.find(token), std::string::npos);
  finish(streamer);
}

// A batch holds up to 200 turns. 450 lines go out as 200 + 200 + 50; of 700 lines three batches
// carry 600, and 100 are left behind.
TEST_F(StreamerTest, FinalisationUploadsAtMostThreeBatches) {
  fake.on("POST", transcript_route).reply(200, "{}");
  struct Case {
    std::size_t lines;
    std::vector<std::size_t> batches;
    std::size_t left;
  };
  for (const Case& c : {Case{450, {200, 200, 50}, 0}, Case{700, {200, 200, 200}, 100}}) {
    // A new log for each case, as lines from the previous case could otherwise satisfy the checks.
    CapturedDebugLog log;
    fake.clear_requests();
    const fs::path file = agent.projects / "p" / ("many-" + std::to_string(c.lines) + ".jsonl");
    // Bound before it exists and no cycle after the first: everything is read at Finalize.
    TranscriptStreamerHandle streamer = start(1h);
    streamer.send(SetTranscriptPath{file});
    // Lets the first cycle pass while the file is missing. If it ran late it could upload a batch
    // of its own on top of the three being counted.
    std::this_thread::sleep_for(100ms);
    std::string lines;
    for (std::size_t i = 0; i < c.lines; ++i) lines += streamed_user_line("u" + std::to_string(i));
    vantrel::testing::write_file(file, lines);
    finish(streamer);
    std::vector<std::size_t> sizes;
    for (const Json& body : uploads()) sizes.push_back(body["turns"].size());
    EXPECT_EQ(sizes, c.batches) << c.lines;
    // Works in both directions: the line must be there when turns are left and must be absent when
    // none are.
    EXPECT_EQ(
        log.has_line("STREAMER", "finalize: " + std::to_string(c.left) + " turns + 0 signals remain after 3 attempts"),
        c.left != 0)
        << c.lines;
    EXPECT_TRUE(log.has_line("STREAMER", "task exited"));
  }
}

// With 422 and 400 the batch is given up and u1 is sent once. With 503 and 500 it is kept, so u1
// is sent again ahead of u2.
TEST_F(StreamerTest, ARefusedBatchIsDroppedAndAFailedOneRetried) {
  struct Case {
    int status;
    std::vector<std::string> sent;  // the turns of every upload, one after the other
    std::string log_text;
  };
  const std::vector<Case> cases = {
      {422, {"u1", "u2"}, "flush refused (status 422)"},
      {400, {"u1", "u2"}, "flush refused (status 400)"},
      {503, {"u1", "u1", "u2"}, "flush failed (will retry)"},
      {500, {"u1", "u1", "u2"}, "flush failed (will retry)"},
  };
  for (const Case& c : cases) {
    CapturedDebugLog log;
    vantrel::testing::FakeService service;
    service.on("POST", transcript_route).reply_error(c.status, "no").reply(200, "{}");
    // start() hands on the fixture's client, so replacing it points the streamer at this case's
    // service.
    client = services::ApiClient::create({.base_url = service.url(), .request_timeout = 2s});
    const fs::path file = agent.projects / "p" / ("status-" + std::to_string(c.status) + ".jsonl");
    vantrel::testing::write_file(file, streamed_user_line("u1"));
    TranscriptStreamerHandle streamer = start(1h);
    streamer.send(SetTranscriptPath{file});
    // u2 may be added only after the first upload has arrived; otherwise both turns could share
    // the refused batch and be dropped together.
    for (int i = 0; i < 2000 && service.requests().empty(); ++i) std::this_thread::sleep_for(5ms);
    append(file, streamed_user_line("u2"));
    finish(streamer);
    // Whether the batch went out again before the later line does not depend on when the line
    // was added (a cycle may upload in between).
    std::vector<std::string> sent;
    for (const auto& request : service.requests("POST", transcript_route)) {
      for (const std::string& uuid : uuids(request.json())) sent.push_back(uuid);
    }
    EXPECT_EQ(sent, c.sent) << c.status;
    bool logged = false;
    // The text may stand under either tag, so both are searched.
    for (const std::string& line : log.lines("STREAMER")) logged |= line.find(c.log_text) != std::string::npos;
    for (const std::string& line : log.lines("ERROR")) logged |= line.find(c.log_text) != std::string::npos;
    EXPECT_TRUE(logged) << c.status;
  }
}

// No finalize call is made: the sink and the handle each keep the streamer open, and letting go of
// both has to trigger the final upload.
TEST_F(StreamerTest, DroppingEverySenderFinalises) {
  fake.on("POST", transcript_route).reply(200, "{}");
  TranscriptStreamerHandle streamer = start(1h);
  TranscriptPathSink sink = streamer.path_sink();
  sink({TranscriptPathMessage::Kind::main, path, ""});
  // The path is bound while the file is missing, and the next cycle is an hour away, so the two
  // turns can only come from the finalisation.
  std::this_thread::sleep_for(100ms);
  vantrel::testing::write_file(path, streamed_user_line("u1") + streamed_user_line("u2"));
  sink = nullptr;
  streamer.release();
  ASSERT_EQ(streamer.finished().wait_for(20s), std::future_status::ready);
  ASSERT_EQ(uploads().size(), 1u);
  EXPECT_EQ(uuids(uploads()[0]), (std::vector<std::string>{"u1", "u2"}));
}

TEST_F(StreamerTest, RebindingStartsTheNewFileAndTheSamePathDoesNothing) {
  CapturedDebugLog log;
  fake.on("POST", transcript_route).reply(200, "{}");
  vantrel::testing::write_file(path, streamed_user_line("u1"));
  const fs::path other = agent.projects / "p" / "other.jsonl";
  vantrel::testing::write_file(other, streamed_user_line("o1") + streamed_user_line("o2"));
  TranscriptStreamerHandle streamer = start(1h);
  streamer.send(SetTranscriptPath{path});
  // u1 has to be out before the path changes, as it is expected in an upload of its own.
  ASSERT_TRUE(wait_for_uploads(1));
  // The same file, written with a redundant separator: no new read from 0.
  streamer.send(SetTranscriptPath{agent.projects / "p" / "." / "s.jsonl"});
  streamer.send(SetTranscriptPath{other});
  finish(streamer);
  std::vector<std::vector<std::string>> sent;
  for (const Json& body : uploads()) sent.push_back(uuids(body));
  EXPECT_EQ(sent, (std::vector<std::vector<std::string>>{{"u1"}, {"o1", "o2"}}));
  std::size_t set_lines = 0;
  // rfind at position 0 tests for a prefix. Three paths are sent but two lines are expected,
  // because the repeated path is not set again.
  for (const std::string& line : log.lines("STREAMER")) set_lines += line.rfind("transcript path set: ", 0) == 0;
  EXPECT_EQ(set_lines, 2u);
}

TEST_F(StreamerTest, SubagentTranscriptsAddTheirTurnsButNotTheUsers) {
  CapturedDebugLog log;
  fake.on("POST", transcript_route).reply(200, "{}");
  const fs::path sub =
      agent.write(".claude/projects/p/s/subagents/agent-a1.jsonl",
                  vantrel::testing::read_file(fs::path(VANTREL_SESSION_FIXTURES) / "transcript_subagent_sync.jsonl"));
  TranscriptStreamerHandle streamer = start(1h);
  // The missing file comes first to show that it is only logged and does not hold up the subagent
  // transcript after it.
  streamer.send(SubagentTranscript{agent.projects / "p" / "s" / "subagents" / "agent-none.jsonl", "toolu_x"});
  streamer.send(SubagentTranscript{sub, "toolu_agent_1"});
  finish(streamer);
  ASSERT_EQ(uploads().size(), 1u);
  const Json body = uploads()[0];
  ASSERT_FALSE(body["turns"].empty());
  for (const Json& row : body["turns"]) {
    EXPECT_NE(row["role"], "user");
    // The id given with the message marks each row, tying the subagent's turns to the tool call
    // that started it.
    EXPECT_EQ(row["subagent_tool_use_id"], "toolu_agent_1");
  }
  EXPECT_EQ(body["subagent_signals"], Json::array());
  bool not_found = false;
  for (const std::string& line : log.lines("STREAMER")) {
    not_found |= line.rfind("subagent transcript not found (likely 0-turn agent): ", 0) == 0;
  }
  EXPECT_TRUE(not_found);
}

TEST(PendingTaskSweep, OnlyStartsHalfAnHourAgoOrMoreExpire) {
  // The clock is fixed at 12:00 UTC, which puts the limit at 11:30:00, itself expired. A start
  // time that is missing or cannot be read never expires.
  const auto now = std::chrono::sys_days(std::chrono::year(2026) / 1 / 1) + 12h;
  struct Case {
    std::optional<std::string> started_at;
    bool expired;
  };
  const std::vector<Case> cases = {
      {"2026-01-01T11:31:00Z", false},    // 29 minutes
      {"2026-01-01T11:30:00Z", true},     // 30 minutes
      {"2026-01-01T11:30:00.5Z", false},  // 29 min 59.5 s: whole seconds only
      {"2026-01-01T12:10:00Z", false},    // in the future
      {"yesterday", false},
      {std::nullopt, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pending_task_expired({"task", std::nullopt, c.started_at}, now), c.expired)
        << c.started_at.value_or("<none>");
  }
}

}  // namespace
}  // namespace vantrel::session
