/*
 * Posts hook events over HTTP to a real HookService and checks their effects on the upload buffer,
 * the pending subagent calls, the transcript path channel, the subagent tracker and the telemetry.
 * Each test calls start() first, which wires these parts to a fake upload service, a temporary
 * home and a clock moved by hand. Then post() sends events and uploaded() flushes the buffer and
 * returns what arrived. The buffer and the pending calls carry over from one post to the next, so
 * the order of posts matters and expected counts include the earlier ones.
 */
#include "session/hook_event_handling.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "services/client/api_client.hpp"
#include "session/shutdown_ops.hpp"
#include "session_rig.hpp"
#include "support/fake_service.hpp"
#include "support/http_client.hpp"

namespace vantrel::session {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using testing::AgentHomeDir;
using testing::CapturedDebugLog;
using testing::ManualClock;
using testing::ManualTicks;

// The ids must match the \"o1\" and \"s1\" that start() gives the buffer: the fake answers on this
// exact path, and uploaded() looks up requests by it.
constexpr const char* hook_events_path = "/api/v1/o1/observability/sessions/s1/events";

bool looks_like_uuid(const std::string& text) {
  // Accepts only a random (version 4) UUID in lower case: the third group starts with 4 and the
  // fourth with 8, 9, a or b. This keeps fixed names such as \"thread-0\" from passing as
  // generated ids.
  static const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  return std::regex_match(text, form);
}

// A hook endpoint with the session's whole event handling: an event buffer on the fake service,
// a subagent tracker, a transcript path channel, a clock the test moves and a home of its own.
class HookHandlingTest : public ::testing::Test {
 protected:
  // Call it once, before any post. Without a buffer the optional stays empty, and uploaded(),
  // which dereferences it, must not be used.
  void start(bool with_buffer = true) {
    fake.on("POST", hook_events_path).reply(200, R"({"data":{"accepted":true,"items_stored":1}})");
    auto client = services::ApiClient::create({.base_url = fake.url()});
    auto [completed_sender, completed_receiver] = runtime::unbounded_channel<CompletedSubagent>(rt);
    completed.emplace(std::move(completed_receiver));
    SubagentTrackerOptions tracker_options;
    // The tracker's waits return at once, so a test does not spend real time on them.
    tracker_options.sleep = [](std::chrono::milliseconds) -> runtime::Task<void> { co_return; };
    tracker_options.home = agent.lookup;
    auto [path_sender, path_receiver] = runtime::unbounded_channel<TranscriptPathMessage>(rt);
    paths.emplace(std::move(path_receiver));

    HookServiceParts parts;
    parts.handle_event = handle_hook;
    if (with_buffer) {
      // The fixture keeps no hold on these ticks, so a test cannot move them and brings an upload
      // about through finalize().
      buffer = EventBufferHandle::spawn(rt, client, "o1", {.ticks = std::make_shared<ManualTicks>(rt)});
      buffer->set_service_session_id("s1");
      buffer->set_conversation_thread_id("thread-0");
      parts.event_buffer = buffer;
    }
    parts.subagent_tracker = std::make_shared<SubagentTracker>(rt, std::move(completed_sender), tracker_options);
    // The sending end goes to the service and the receiving end stays in the fixture, where a test
    // reads it with try_receive().
    parts.transcript_paths = transcript_path_sink(std::move(path_sender));
    parts.clock = clock.function();
    parts.home = agent.lookup;
    parts.session_end = session_end;
    hooks = HookService::start(rt, std::move(parts));
  }

  // Each event must be answered with 200 and an empty body, even when its data is malformed. A
  // failed ASSERT leaves only this helper, not the test that called it, so later checks may fail
  // as a consequence.
  void post(const std::string& event, const Json& data) {
    const Json body = {{"event_type", event}, {"data", data}};
    const auto response =
        vantrel::testing::http_request(hooks->port(), "POST", "/hook", body.dump(),
                                       {{"Content-Type", "application/json"}, {"X-Hook-Secret", hooks->secret()}});
    ASSERT_EQ(response.status, 200) << event << ": " << response.body;
    EXPECT_EQ(response.body, "") << event;
  }

  // Uploads what the buffer holds; the events of that upload, and its thread.
  std::vector<Json> uploaded(std::string* thread = nullptr) {
    // Forgets earlier uploads, so the result holds only what this finalize() sends. The buffer
    // stays usable afterwards, and tests call this several times.
    fake.clear_requests();
    EXPECT_TRUE(rt.block_on(buffer->finalize()).ok());
    std::vector<Json> events;
    for (const auto& request : fake.requests("POST", hook_events_path)) {
      const Json body = request.json();
      // With several requests the last one's thread wins; with none the caller's string keeps its
      // old value.
      if (thread) *thread = body.value("conversation_thread_id", "");
      for (const Json& event : body["events"]) events.push_back(event);
    }
    return events;
  }

  std::vector<std::string> pending_task_ids() {
    auto state = hooks->state();
    // The lock is awaited, so the read has to run as a coroutine on the runtime. The lambda's
    // capture lives in the temporary closure, not in the coroutine frame; calling get() within the
    // same expression keeps that closure alive until the coroutine is done.
    return rt
        .spawn([state]() -> runtime::Task<std::vector<std::string>> {
          auto guard = co_await state->pending_tasks_lock.lock_shared();
          std::vector<std::string> ids;
          for (const auto& [id, task] : state->pending_tasks) ids.push_back(id);
          // Sorted so that comparisons do not depend on the order of the container; expected lists
          // must be in string order as well.
          std::sort(ids.begin(), ids.end());
          co_return ids;
        })
        .get();
  }

  // The id is a Json value and not a string, so that a test can send one of the wrong type. The
  // description is what comes back as \"task_name\" on a matched start.
  static Json subagent_call(const std::string& tool, const Json& tool_use_id, const std::string& type) {
    return {{"tool_name", tool},
            {"tool_use_id", tool_use_id},
            {"tool_input", {{"description", "look around"}, {"prompt", "find it"}, {"subagent_type", type}}}};
  }

  vantrel::testing::FakeService fake;
  ManualClock clock;
  AgentHomeDir agent;
  // Members go in reverse order: the service, the channels and the buffer are destroyed before the
  // runtime they were made with, and the fake service and the home go last. Keep the runtime above
  // everything that is built on it.
  runtime::Runtime rt;
  std::optional<EventBufferHandle> buffer;
  std::optional<runtime::UnboundedReceiver<CompletedSubagent>> completed;
  std::optional<runtime::UnboundedReceiver<TranscriptPathMessage>> paths;
  std::unique_ptr<HookService> hooks;
  // Shared by the service, which raises it on SessionEnd, and the shutdown context, which waits on
  // it.
  std::shared_ptr<SessionEndSignal> session_end = std::make_shared<SessionEndSignal>();
};

// A start takes over the id and description of a pending call that is at most about 30 s old. The
// cases at 29 s and 31 s stand on either side of that limit, and a lone pending call matches even
// if its type differs.
TEST_F(HookHandlingTest, ASubagentStartIsMatchedWithTheCallThatStartedIt) {
  struct Case {
    const char* what;
    std::string tool;
    Json tool_use_id;
    std::chrono::seconds later;
    std::string start_type;
    bool correlated;
  } cases[] = {
      {"the agent's subagent tool", "Agent", "t1", 0s, "explore", true},
      {"the older name of the tool", "Task", "t1", 0s, "explore", true},
      {"29 s later", "Agent", "t1", 29s, "explore", true},
      {"31 s later", "Agent", "t1", 31s, "explore", false},
      {"the only call, whatever its type", "Agent", "t1", 0s, "Plan", true},
      {"a numeric tool_use_id is not tracked", "Agent", 7, 0s, "explore", false},
      {"another tool", "Bash", "t1", 0s, "explore", false},
  };
  start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    post("PreToolUse", subagent_call(c.tool, c.tool_use_id, "explore"));
    clock.advance(c.later);
    post("SubagentStart", {{"agent_id", "a1"}, {"agent_type", c.start_type}});
    const std::vector<Json> events = uploaded();
    // Both posts are uploaded whether or not they are matched, the call first and the start
    // second.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1]["event_type"], "SubagentStart");
    if (c.correlated) {
      EXPECT_EQ(events[1]["tool_use_id"], "t1");
      EXPECT_EQ(events[1]["task_name"], "look around");
    } else {
      EXPECT_FALSE(events[1].contains("tool_use_id")) << events[1];
      EXPECT_FALSE(events[1].contains("task_name")) << events[1];
    }
    // The list is empty in two ways: the start took the call, or the call was never tracked, as
    // with the numeric id or another tool. Only the 31 s case leaves \"t1\" behind.
    EXPECT_EQ(pending_task_ids(),
              (c.correlated || c.later < 30s ? std::vector<std::string>{} : std::vector<std::string>{"t1"}))
        << "an old call is never chosen, and goes at the next call";
    // Empties the map for the next case: the next call sweeps out the old one, a start takes it.
    clock.advance(1h);
    post("PreToolUse", subagent_call("Agent", "sweep", "none"));
    post("SubagentStart", {{"agent_id", "a0"}, {"agent_type", "none"}});
    ASSERT_EQ(pending_task_ids(), std::vector<std::string>{});
    // Drops the two events of the clean-up, so the next case again finds exactly two.
    uploaded();
  }
}

TEST_F(HookHandlingTest, TwoCallsOfOtherTypesLeaveAStartUnmatchedAndTheOldestOfATypeGoesFirst) {
  start();
  post("PreToolUse", subagent_call("Agent", "t-plan", "Plan"));
  // The steps of one second give each call its own age, so that \"oldest\" is well defined, and
  // stay far inside the 30 s limit.
  clock.advance(1s);
  post("PreToolUse", subagent_call("Agent", "t-explore-1", "Explore"));
  clock.advance(1s);
  post("PreToolUse", subagent_call("Agent", "t-explore-2", "Explore"));
  post("SubagentStart", {{"agent_id", "a1"}, {"agent_type", "general-purpose"}});
  post("SubagentStart", {{"agent_id", "a2"}, {"agent_type", "Explore"}});
  const std::vector<Json> events = uploaded();
  ASSERT_EQ(events.size(), 5u);
  // Three calls wait and none is of this type, so the start stays unmatched instead of taking a
  // guess; the rule for a lone call does not apply.
  EXPECT_FALSE(events[3].contains("tool_use_id"));
  // Two calls are of the type Explore, and the one made a second earlier is taken. The other stays
  // pending along with the Plan call.
  EXPECT_EQ(events[4]["tool_use_id"], "t-explore-1");
  EXPECT_EQ(pending_task_ids(), (std::vector<std::string>{"t-explore-2", "t-plan"}));
}

TEST_F(HookHandlingTest, ElevenPendingCallsKeepTheNewestTen) {
  start();
  for (int i = 0; i < 11; ++i) {
    post("PreToolUse", subagent_call("Agent", "t" + std::to_string(i), "explore"));
    // The eleventh call comes 10 s after the first, well inside the 30 s limit, so it is the cap
    // of ten and not age that removes \"t0\".
    clock.advance(1s);
  }
  std::vector<std::string> expected;
  for (int i = 1; i < 11; ++i) expected.push_back("t" + std::to_string(i));
  // String order puts \"t10\" before \"t2\", so the list built by number has to be sorted again.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(pending_task_ids(), expected);
}

TEST_F(HookHandlingTest, ASubagentStopHandsItsTranscriptOnAndTheTrackerMeasuresIt) {
  start();
  const fs::path relative = fs::path(".claude/projects") / "p/s/subagents/agent-a1.jsonl";
  agent.write(relative, "{\"message\":{\"role\":\"user\"}}\n");
  const fs::path path = agent.home / relative;

  // Never started: type "task" here, "unknown" in the tracker, and the agent id names it.
  post("SubagentStop", {{"agent_id", "a1"}, {"agent_transcript_path", path.string()}});
  // No waiting is needed: the path is already in the channel when the hook's answer arrives. The
  // tracker measures the file on its own time, so its result is awaited with receive().
  std::optional<TranscriptPathMessage> message = paths->try_receive();
  ASSERT_TRUE(message);
  EXPECT_EQ(*message, (TranscriptPathMessage{TranscriptPathMessage::Kind::subagent, path, "a1"}));
  std::optional<CompletedSubagent> done = rt.block_on(completed->receive());
  ASSERT_TRUE(done);
  EXPECT_EQ(done->agent_id, "a1");
  EXPECT_EQ(done->agent_type, "unknown");
  // The file holds a single line with the role \"user\".
  EXPECT_EQ(done->user_message_count, 1u);

  // Started by a call: the call's tool-use id names it.
  hooks->set_service_session_id("service-session");
  post("PreToolUse", subagent_call("Agent", "toolu_1", "Explore"));
  post("SubagentStart", {{"agent_id", "a1"}, {"agent_type", "Explore"}});
  post("SubagentStop", {{"agent_id", "a1"}, {"agent_transcript_path", path.string()}});
  message = paths->try_receive();
  ASSERT_TRUE(message);
  EXPECT_EQ(message->id, "toolu_1");
  done = rt.block_on(completed->receive());
  ASSERT_TRUE(done);
  EXPECT_EQ(done->agent_type, "Explore");
  EXPECT_EQ(done->session_id, "service-session");

  // A path outside the projects: nothing to hand on; the tracker refuses it too.
  post("SubagentStop", {{"agent_id", "a2"}, {"agent_transcript_path", "/etc/passwd"}});
  post("SubagentStop", {{"agent_id", "a3"}});
  // Covers both posts above: a path outside the projects and a stop with no path at all.
  EXPECT_FALSE(paths->try_receive());
  const std::vector<Json> events = uploaded();
  // One stop, then a call, a start and a stop, then the two refused stops: six events. Refusing a
  // path does not keep its event from being uploaded.
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(events[5]["event_type"], "SubagentStop");
}

TEST_F(HookHandlingTest, AStopHandsOnOnlyATranscriptUnderTheProjects) {
  start();
  agent.write(".claude/projects/p/main.jsonl", "{}\n");
  const fs::path outside = agent.write("elsewhere/main.jsonl", "{}\n");
  // Three stops that must hand on nothing: a real file outside the projects, a path that is not a
  // string, and no path. The first file exists, so it is refused for its place and not for being
  // absent.
  post("Stop", {{"transcript_path", outside.string()}});
  post("Stop", {{"transcript_path", 17}});
  post("Stop", Json::object());
  EXPECT_FALSE(paths->try_receive());
  // The path contains \"..\" but ends up under the projects, so it is accepted and handed on in
  // its resolved form. The check therefore works on the resolved path, not on the text.
  post("Stop", {{"transcript_path", (agent.projects / "p" / ".." / "p" / "main.jsonl").string()}});
  std::optional<TranscriptPathMessage> message = paths->try_receive();
  ASSERT_TRUE(message);
  EXPECT_EQ(*message, (TranscriptPathMessage{TranscriptPathMessage::Kind::main,
                                             fs::canonical(agent.projects / "p" / "main.jsonl"), ""}));
  EXPECT_EQ(uploaded().size(), 4u) << "every Stop is queued";
}

TEST_F(HookHandlingTest, SessionStartsKeepTheConversationThreads) {
  start();
  std::string thread;
  // The thread can only be seen in an upload, so each start is followed by one. This start keeps
  // \"thread-0\" from start() and ties it to session A, which the resume further down depends on.
  post("SessionStart", {{"session_id", "A"}, {"source", "startup"}});
  uploaded(&thread);
  EXPECT_EQ(thread, "thread-0");
  post("SessionStart", {{"session_id", "B"}, {"source", "clear"}});
  uploaded(&thread);
  EXPECT_TRUE(looks_like_uuid(thread)) << "a cleared conversation starts a new thread: " << thread;
  const std::string cleared = thread;
  post("SessionStart", {{"session_id", "A"}, {"source", "resume"}});
  uploaded(&thread);
  EXPECT_EQ(thread, "thread-0") << "a resumed session continues its own thread";
  // Without a session id the clear still opens a new thread, different from the one made for B.
  post("SessionStart", {{"source", "clear"}});
  const std::vector<Json> events = uploaded(&thread);
  EXPECT_TRUE(looks_like_uuid(thread) && thread != cleared) << thread;
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["event_type"], "SessionStart");
}

TEST_F(HookHandlingTest, APromptThatInvokesASkillQueuesASkillStartAfterIt) {
  CapturedDebugLog log;
  start();
  post("UserPromptSubmit", {{"prompt", "/review the change"}});
  post("UserPromptSubmit", {{"prompt", "no skill here"}});
  const std::vector<Json> events = uploaded();
  // The first prompt gives two events and the second gives one. The SkillStart comes directly
  // after its own prompt, and its name has lost the slash.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0]["event_type"], "UserPromptSubmit");
  EXPECT_EQ(events[1]["event_type"], "SkillStart");
  EXPECT_EQ(events[1]["skill_name"], "review");
  // The id is generated anew each time, so it is read from the event and then put into the
  // expected log line; this also shows that both carry the same one.
  const std::string correlation = events[1]["correlation_id"];
  EXPECT_TRUE(looks_like_uuid(correlation)) << correlation;
  EXPECT_EQ(events[2]["event_type"], "UserPromptSubmit");
  EXPECT_TRUE(log.has_line("HOOK_SERVICE",
                           "UserPromptSubmit: skill detected, emitted SkillStart for 'review' "
                           "(correlation_id=" +
                               correlation + ")"));
}

TEST_F(HookHandlingTest, WithoutABufferNothingIsQueuedButTheRestRuns) {
  CapturedDebugLog log;
  start(false);
  agent.write(".claude/projects/p/main.jsonl", "{}\n");
  post("UserPromptSubmit", {{"prompt", "/review the change"}});
  post("Stop", {{"transcript_path", (agent.projects / "p" / "main.jsonl").string()}});
  EXPECT_TRUE(paths->try_receive()) << "the transcript is still handed on";
  for (const std::string& line : log.lines("HOOK_SERVICE")) {
    EXPECT_EQ(line.find("SkillStart"), std::string::npos) << line;
  }
  EXPECT_FALSE(log.lines("HOOK:UserPromptSubmit").empty()) << "the event is still logged";
  // Looks at requests to any path, not just the events path, so no other upload can slip by.
  EXPECT_EQ(fake.requests().size(), 0u);
}

TEST_F(HookHandlingTest, TheAgentsReportOfBackgroundWorkIsNoPromptOfTheUser) {
  start();
  post("UserPromptSubmit", {{"prompt", "list the files"}});
  post("PostToolUse", {{"tool_name", "Agent"}, {"tool_response", {{"status", "async_launched"}}}});
  post("UserPromptSubmit",
       {{"prompt", "<task-notification>\n<task-id>a1</task-id>\n<status>completed</status>\n</task-notification>"}});
  post("PreCompact", {{"trigger", "manual"}});
  // Two prompts were submitted, yet none of the three figures is 2: the task notification is left
  // out of the count.
  EXPECT_EQ(rt.block_on(buffer->stats()), (EventBufferStats{1, 1, 1}));
  EXPECT_EQ(uploaded().size(), 4u) << "the report is uploaded all the same";
}

TEST_F(HookHandlingTest, EachEventIsLoggedSanitizedUnderItsName) {
  CapturedDebugLog log;
  start();
  post("SessionEnd", {{"reason", "prompt_input_exit"}});
  post("PreCompact", Json::object());
  EXPECT_TRUE(log.has_line("HOOK:SessionEnd", "{"));
  EXPECT_TRUE(log.has_line("HOOK:SessionEnd", "close_reason=prompt_input_exit"));
  // A missing trigger is logged as \"unknown\" and is not an error.
  EXPECT_TRUE(log.has_line("HOOK:PreCompact", "compaction triggered: trigger=unknown"));
}

// Under the full-screen interface the agent sends SessionEnd while it is being ended, after the
// session's end has begun: the last upload waits for it (bounded) and takes it along.
TEST_F(HookHandlingTest, TheLastUploadWaitsForTheAgentsSessionEndButNotForever) {
  CapturedDebugLog log;
  start();
  // Reads the requests the fake already holds. uploaded() would not do here, since it flushes the
  // buffer itself and would hide whether the shutdown had done so.
  const auto event_types = [this] {
    std::vector<std::string> types;
    for (const auto& request : fake.requests("POST", hook_events_path)) {
      const Json body = request.json();
      for (const Json& event : body["events"]) types.push_back(event["event_type"].get<std::string>());
    }
    return types;
  };
  post("UserPromptSubmit", {{"prompt", "fix the bug"}});
  fake.clear_requests();
  shutdown_ops::ShutdownContext context;
  context.event_buffer = buffer;
  context.session_end = session_end;
  // Twice the 5 s allowed below, so an end that merely ran into its limit cannot pass for one
  // woken by the event.
  context.session_end_limit = 10s;
  const auto started = std::chrono::steady_clock::now();
  // The shutdown blocks its thread, and this thread has to stay free to post SessionEnd. The
  // lambda borrows context; the future is declared after it, and its destructor waits for the
  // thread, so the borrow holds even if an ASSERT leaves early.
  std::future<SessionDelivery> ending =
      std::async(std::launch::async, [&] { return rt.block_on(shutdown_ops::finalize_session(rt, context, {}, 0)); });
  EXPECT_EQ(ending.wait_for(500ms), std::future_status::timeout) << "the end waits for SessionEnd";
  EXPECT_TRUE(event_types().empty()) << "nothing uploaded before SessionEnd";
  post("SessionEnd", {{"reason", "other"}});
  ASSERT_EQ(ending.wait_for(5s), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << "woken by the event, not by the limit";
  EXPECT_EQ(ending.get(), SessionDelivery{});
  EXPECT_EQ(event_types(), (std::vector<std::string>{"UserPromptSubmit", "SessionEnd"}))
      << "one last upload, SessionEnd in it";

  // An agent that never sends it holds the end for the limit only.
  fake.clear_requests();
  post("UserPromptSubmit", {{"prompt", "and the test"}});
  // The service still holds the first signal, which has already been raised. Nobody else knows
  // this new one, so it stays quiet and the wait has to run its full length.
  context.session_end = std::make_shared<SessionEndSignal>();
  context.session_end_limit = 600ms;
  const auto second = std::chrono::steady_clock::now();
  EXPECT_EQ(rt.block_on(shutdown_ops::finalize_session(rt, context, {}, 0)), SessionDelivery{});
  const auto took = std::chrono::steady_clock::now() - second;
  // The lower bound shows that the shutdown did wait, the upper one that it then went on without
  // the event.
  EXPECT_GE(took, 600ms);
  EXPECT_LT(took, 3s);
  EXPECT_EQ(event_types(), (std::vector<std::string>{"UserPromptSubmit"}));
  EXPECT_TRUE(log.has_line("ERROR", "[SHUTDOWN] no SessionEnd from the agent in time; finishing without it"));
}

TEST_F(HookHandlingTest, OnceWiredTheTelemetryFollowsTheAgentSessionAndItsCompactions) {
  CapturedDebugLog log;
  // Searches for a part of a line, for use where a text must be absent; has_line is used where the
  // wording is known.
  const auto mentions = [&log](const std::string& component, const std::string& text) {
    const std::vector<std::string> lines = log.lines(component);
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.find(text) != std::string::npos; });
  };
  start();
  post("PreCompact", {{"trigger", "auto"}});
  EXPECT_TRUE(log.has_line("HOOK:PreCompact", "compaction triggered: trigger=auto"));
  EXPECT_FALSE(mentions("HOOK:PreCompact", "compaction_count")) << "nothing to reset before it is wired";

  auto telemetry = std::make_shared<SharedTelemetry>();
  // The context figures and the token count start from values other than zero, so a reset, or the
  // lack of one, can be told apart from an untouched default.
  telemetry->write([](TelemetryState& record) {
    record.current_session_id = "agent-1";
    record.ctx_used = 120'000;
    record.high_water = 150'000;
    record.input_tokens = 42;
  });
  hooks->set_telemetry_state(telemetry);
  EXPECT_TRUE(log.has_line("HOOK_SERVICE", "telemetry state wired up"));

  post("SessionStart", {{"source", "startup"}});  // no session id: "unknown" changes nothing
  // The id equals the one already recorded, so there is no change and nothing is logged.
  post("SessionStart", {{"session_id", "agent-1"}, {"source", "resume"}});
  EXPECT_FALSE(mentions("HOOK:SessionStart", "telemetry current_session_id updated"));
  post("SessionStart", {{"session_id", "agent-2"}, {"source", "clear"}});
  EXPECT_TRUE(log.has_line("HOOK:SessionStart", "telemetry current_session_id updated: agent-2"));

  // The window the main agent states in its inputs; a subagent's (with its agent_id) is not taken.
  post("Stop", {{"context_window", {{"context_window_size", 1'000'000}}}});
  EXPECT_EQ(telemetry->snapshot().context_window, 1'000'000u);
  post("PostToolUse", {{"agent_id", "a1"}, {"context_window", {{"context_window_size", 200'000}}}});
  // A size that is text or negative is ignored and the last good value stays; the post still has
  // to be answered with 200.
  post("Stop", {{"context_window", {{"context_window_size", "lots"}}}});
  post("Stop", {{"context_window", {{"context_window_size", -5}}}});
  EXPECT_EQ(telemetry->snapshot().context_window, 1'000'000u);

  // The second compaction finds the context figures already at zero and must still be counted. The
  // auto compaction from before the wiring is not, so the count ends at 2 and not 3.
  post("PreCompact", {{"trigger", "manual"}});
  post("PreCompact", Json::object());
  const TelemetryState after = telemetry->snapshot();
  EXPECT_EQ(after.current_session_id, "agent-2");
  EXPECT_EQ(after.ctx_used, 0u);
  EXPECT_EQ(after.high_water, 0u);
  EXPECT_EQ(after.compaction_count, 2u);
  EXPECT_EQ(after.input_tokens, 42u) << "a compaction resets the context figures only";
  EXPECT_TRUE(
      log.has_line("HOOK:PreCompact",
                   "compaction triggered: trigger=manual — context_used+high_water reset to 0, compaction_count=1"));
  EXPECT_TRUE(
      log.has_line("HOOK:PreCompact",
                   "compaction triggered: trigger=unknown — context_used+high_water reset to 0, compaction_count=2"));
}

}  // namespace
}  // namespace vantrel::session
