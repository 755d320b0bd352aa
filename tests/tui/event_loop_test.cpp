// The interface's event loop in-process: the agent (the fake claude) in its pseudo-terminal, the
// terminal's input through a pipe, frames drawn to a file; the end of the session with and
// without a finalisation, the 15 s limit on an injected clock, Control+Q, and a failed draw.

#include "tui/interface/event_loop.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "errors/app_error.hpp"
#include "runtime/runtime.hpp"
#include "services/client/api_client.hpp"
#include "support/captured_debug_log.hpp"
#include "support/fake_service.hpp"
#include "support/files.hpp"
#include "support/temp_env.hpp"
#include "text/base64.hpp"
#include "tui/interface/session_finalizer.hpp"
#include "tui/session_end_service.hpp"

namespace vantrel::tui {
namespace {

using namespace std::chrono_literals;
using std::chrono::steady_clock;

std::string text_of(const toolkit::Line& line) {
  std::string text;
  for (const toolkit::Span& span : line.spans) text += span.content;
  return text;
}

class LoopHarness {
 public:
  // `speed`: how many times faster than real time the App's clock runs.
  explicit LoopHarness(std::map<std::string, std::string> agent_env, int speed = 1, bool broken_output = false) {
    EXPECT_EQ(::pipe(input_), 0);
    output_ = broken_output ? ::open("/dev/null", O_RDONLY | O_CLOEXEC) : ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const steady_clock::time_point base = steady_clock::now();
    app_ =
        std::make_unique<App>(AppOptions{.clock = [base, speed] { return base + (steady_clock::now() - base) * speed; },
                                         .working_directory = std::filesystem::path("/tmp/loop-repo"),
                                         .git_status =
                                             [this](const std::filesystem::path&) {
                                               ++git_reads;
                                               return GitStatusSnapshot{};
                                             }});
    agent_env["PATH"] = std::string(VANTREL_FAKE_CLAUDE_DIR) + ":" + std::getenv("PATH");
    app_->agent_launch.env = std::move(agent_env);
    app_->sidebar_visible = true;
  }
  ~LoopHarness() {
    if (input_[1] >= 0) ::close(input_[1]);
    ::close(input_[0]);
    ::close(output_);
  }

  // Frames and every other byte written to the terminal go to this file instead of /dev/null.
  void trace_to(const std::filesystem::path& path) {
    ::close(output_);
    output_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(output_, 0);
  }

  void type(std::string_view bytes) {
    EXPECT_EQ(::write(input_[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));
  }

  std::future<std::uint32_t> start(EventLoopInputs inputs) {
    return std::async(std::launch::async, [this, inputs = std::move(inputs)]() mutable {
      toolkit::Terminal terminal(output_, [] { return toolkit::TerminalSize{100, 30}; });
      toolkit::InputReader input(input_[0], output_);
      return event_loop(terminal, input, *app_, std::move(inputs), options);
    });
  }

  App& app() { return *app_; }
  EventLoopOptions options{.exit_pass_pause = 5ms};
  std::atomic<int> git_reads{0};

 private:
  int input_[2] = {-1, -1};
  int output_ = -1;
  std::unique_ptr<App> app_;
};

bool screen_has(App& app, const std::string& text) {
  for (const toolkit::Line& line : app.pty->screen_lines()) {
    if (text_of(line).find(text) != std::string::npos) return true;
  }
  return false;
}

TEST(EventLoop, KeysReachTheAgentAndItsExitEndsTheLoopWithoutAFinalisation) {
  testing::CapturedDebugLog log;
  LoopHarness harness({{"FAKE_CLAUDE_MODE", "interactive"}, {"FAKE_CLAUDE_EXIT", "3"}});
  std::future<std::uint32_t> code = harness.start({});
  harness.type("hello\r");
  std::this_thread::sleep_for(300ms);
  harness.type("\x04");  // Control+D: the end of the agent's input
  ASSERT_EQ(code.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(code.get(), 3u);
  App& app = harness.app();
  // 100 × 30 with the sidebar: a pane of 76 × 28, so the agent's terminal is 74 × 26.
  EXPECT_TRUE(screen_has(app, "size: 26 74"));
  EXPECT_TRUE(screen_has(app, "echo: hello"));
  EXPECT_EQ(app.page_rows, 26);
  EXPECT_NE(app.mode, AppMode::Exit);
  EXPECT_TRUE(log.has_line("TUI", "spawning_claude: size=74x26"));
  EXPECT_TRUE(log.has_line("TUI", "event_loop: shutdown trigger=child_exited, shutdown_context=None"));
  EXPECT_TRUE(log.has_line("TUI", "shutdown: no shutdown context, breaking"));
  // Typed characters are never logged; Enter is.
  for (const std::string& line : log.lines("INPUT")) EXPECT_EQ(line.find("hello"), std::string::npos) << line;
  EXPECT_TRUE(log.has_line("INPUT", "key: Enter"));
  // The agent's output in the debug log has its escapes written visibly.
  for (const std::string& line : log.lines("CLAUDE")) EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
}

TEST(EventLoop, WhatTheAgentWroteAsItEndedIsOnTheScreen) {
  LoopHarness harness(std::map<std::string, std::string>{{"FAKE_CLAUDE_MODE", "interactive"}});
  // The line and the end of input at once: the agent answers and ends straight away.
  harness.type("last words\r\x04");
  std::future<std::uint32_t> code = harness.start({});
  ASSERT_EQ(code.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(code.get(), 0u);
  EXPECT_TRUE(screen_has(harness.app(), "echo: last words"));
}

TEST(EventLoop, InterfaceKeysCopyTheScreenBetweenFramesAndQuitAfterTheConfirmation) {
  testing::CapturedDebugLog log;
  testing::TempDir dir;
  LoopHarness harness(std::map<std::string, std::string>{{"FAKE_CLAUDE_MODE", "interactive"}});
  harness.trace_to(dir.path() / "trace");
  std::future<std::uint32_t> code = harness.start({});
  harness.type("hello\r");
  // The copy is taken once the agent's answer has been drawn (a frame skips the blank cells).
  const auto drawn = [&] { return testing::read_file(dir.path() / "trace").find("echo:") != std::string::npos; };
  for (int i = 0; i < 200 && !drawn(); ++i) std::this_thread::sleep_for(50ms);
  harness.type("\x1b[24~y");  // F12 y: copy the screen
  std::this_thread::sleep_for(200ms);
  harness.type("\x11");  // Control+Q: the confirmation, not the agent
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(code.wait_for(0s), std::future_status::timeout);
  harness.type("y");
  ASSERT_EQ(code.wait_for(20s), std::future_status::ready);
  code.get();
  EXPECT_TRUE(log.has_line("TUI", "event_loop: shutdown trigger=should_quit, shutdown_context=None"));
  EXPECT_TRUE(harness.app().clipboard_out.empty());
  // One clipboard request in the trace, whole, holding the agent's screen.
  const std::string trace = testing::read_file(dir.path() / "trace");
  const std::size_t at = trace.find("\x1b]52;c;");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(trace.find("\x1b]52;c;", at + 1), std::string::npos);
  const std::size_t end = trace.find('\x07', at);
  ASSERT_NE(end, std::string::npos);
  const std::optional<std::vector<unsigned char>> copied = text::base64_decode(trace.substr(at + 7, end - at - 7));
  ASSERT_TRUE(copied);
  const std::string text(copied->begin(), copied->end());
  EXPECT_NE(text.find("echo: hello"), std::string::npos) << text;
  EXPECT_EQ(text.find("\x11"), std::string::npos);
}

TEST(EventLoop, TheFinalisationRunsInTheExitModeAndIsWaitedFor) {
  testing::CapturedDebugLog log;
  LoopHarness harness({{"FAKE_CLAUDE_MODE", "args"}, {"FAKE_CLAUDE_EXIT", "5"}});
  std::atomic<std::uint32_t> given{99};
  std::atomic<bool> finished{false};
  const Finalizer finalizer = [&](ProgressSender progress, std::uint32_t exit_code) {
    given = exit_code;
    for (std::uint8_t step = 0; step <= 6; ++step) {
      progress.send(step);
      std::this_thread::sleep_for(20ms);
    }
    finished = true;
  };
  std::future<std::uint32_t> code = harness.start({.finalizer = finalizer});
  ASSERT_EQ(code.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(code.get(), 5u);
  EXPECT_EQ(given, 5u);
  EXPECT_TRUE(finished);  // joined before the loop returned
  App& app = harness.app();
  EXPECT_EQ(app.mode, AppMode::Exit);
  ASSERT_TRUE(app.shutdown);
  EXPECT_EQ(app.shutdown->progress_step, 7);
  EXPECT_EQ(app.shutdown->exit_code, 5u);
  EXPECT_TRUE(log.has_line("TUI", "event_loop: shutdown trigger=child_exited, shutdown_context=Some"));
  EXPECT_TRUE(log.has_line("TUI", "shutdown: entering shutdown mode (trigger=child_exited)"));
  EXPECT_TRUE(log.has_line("TUI", "shutdown: all operations complete, exiting TUI"));
  EXPECT_TRUE(log.has_line("TUI", "event_loop: loop exited: shutdown_started=true, shutdown_thread=true"));
  EXPECT_TRUE(log.has_line("TUI", "event_loop: shutdown thread completed"));
}

// A finalisation that only ends when the test lets it.
struct HangingFinalizer {
  std::shared_ptr<std::promise<void>> started = std::make_shared<std::promise<void>>();
  std::shared_ptr<std::promise<void>> release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  Finalizer function() {
    return [started = started, released = released](ProgressSender progress, std::uint32_t) {
      progress.send(0);
      started->set_value();
      released.wait();
    };
  }
};

TEST(EventLoop, AFinalisationThatDoesNotEndIsCutOffAfterFifteenWholeSeconds) {
  testing::CapturedDebugLog log;
  // The App's clock runs 100 times faster: 16 s pass in 0.16 s.
  LoopHarness harness({{"FAKE_CLAUDE_MODE", "args"}, {"FAKE_CLAUDE_EXIT", "0"}}, 100);
  HangingFinalizer hanging;
  const steady_clock::time_point before = steady_clock::now();
  std::future<std::uint32_t> code = harness.start({.finalizer = hanging.function()});
  ASSERT_EQ(code.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(code.get(), 0u);
  EXPECT_LT(steady_clock::now() - before, 10s);
  EXPECT_TRUE(log.has_line("ERROR", "[shutdown] timeout after 15s, forcing exit"));
  EXPECT_TRUE(log.has_line("TUI", "event_loop: forced exit — detaching shutdown thread"));
  App& app = harness.app();
  ASSERT_TRUE(app.shutdown);
  const auto waited = std::chrono::duration_cast<std::chrono::seconds>(app.now() - app.shutdown->started_at);
  EXPECT_GE(waited.count(), 16);
  EXPECT_EQ(app.shutdown->progress_step, 1);  // the step it reported
  hanging.release->set_value();
}

TEST(EventLoop, ControlQInTheExitModeEndsTheWaitAtOnceAndOtherKeysAreIgnored) {
  testing::CapturedDebugLog log;
  LoopHarness harness({{"FAKE_CLAUDE_MODE", "args"}, {"FAKE_CLAUDE_EXIT", "2"}});
  HangingFinalizer hanging;
  std::future<std::uint32_t> code = harness.start({.finalizer = hanging.function()});
  ASSERT_EQ(hanging.started->get_future().wait_for(20s), std::future_status::ready);
  harness.type("x\x1b[200~pasted\x1b[201~\x03");  // a key, a paste, Control+C: all ignored
  EXPECT_EQ(code.wait_for(300ms), std::future_status::timeout);
  harness.type("\x11");  // Control+Q
  ASSERT_EQ(code.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(code.get(), 2u);
  EXPECT_TRUE(log.has_line("TUI", "shutdown: force quit via Ctrl+Q"));
  EXPECT_TRUE(harness.app().input_queue.empty());
  hanging.release->set_value();
}

TEST(EventLoop, AFailedDrawStillFinalisesTheSession) {
  testing::CapturedDebugLog log;
  LoopHarness harness({{"FAKE_CLAUDE_MODE", "interactive"}}, 1, /*broken_output=*/true);
  std::atomic<bool> finalised{false};
  std::atomic<std::uint32_t> given{0};
  const Finalizer finalizer = [&](ProgressSender progress, std::uint32_t exit_code) {
    given = exit_code;
    finalised = true;
    progress.send(6);
  };
  std::future<std::uint32_t> code = harness.start({.finalizer = finalizer});
  ASSERT_EQ(code.wait_for(20s), std::future_status::ready);
  code.get();
  EXPECT_TRUE(finalised);
  EXPECT_EQ(given, 1u);  // the agent still runs: the session ends as an error
  bool logged = false;
  for (const std::string& line : log.lines("ERROR")) logged |= line.starts_with("[event_loop] draw error: ");
  EXPECT_TRUE(logged);
  harness.app().pty->kill();
}

// The agent cannot be started (no `claude` on its PATH): the loop fails before its first pass,
// and the service session is still ended, as an error.
TEST(EventLoop, AnAgentThatCannotBeStartedStillEndsTheServiceSessionAsAnError) {
  testing::TempHome home;
  testing::CapturedDebugLog log;
  const test::SessionEndService service;
  LoopHarness harness({});
  harness.app().agent_launch.env["PATH"] = home.home().string();
  std::future<std::uint32_t> code =
      harness.start({.finalizer = session_finalizer(service.shutdown_context(home.home()))});
  ASSERT_EQ(code.wait_for(20s), std::future_status::ready);
  try {
    code.get();
    FAIL() << "no error";
  } catch (const AppError& error) {
    EXPECT_NE(error.message().find("Unable to spawn claude"), std::string::npos) << error.message();
  }
  EXPECT_FALSE(harness.app().pty);
  const std::vector<nlohmann::json> ends = service.ends();
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0]["outcome"], "failure");
  EXPECT_EQ(ends[0]["close_reason"], "error");
  EXPECT_TRUE(log.has_line("TUI", "shutdown: finalising after a failure of the loop"));
}

TEST(EventLoop, TheCollectorWatchesTheAgentAndIsStoppedAndJoined) {
  runtime::Runtime rt({.io_threads = 1, .blocking_threads = 1});
  testing::FakeService fake;
  services::ApiClientOptions client_options;
  client_options.base_url = fake.url();
  const session::EventBufferHandle buffer =
      session::EventBufferHandle::spawn(rt, services::ApiClient::create(std::move(client_options)), "o1");
  LoopHarness harness({{"FAKE_CLAUDE_MODE", "args"}, {"FAKE_CLAUDE_EXIT", "0"}});
  std::atomic<std::uint32_t> watched{0};
  std::atomic<bool> version_given{false};
  std::atomic<bool> ended{false};
  harness.options.collector = [&](std::optional<std::string> version, std::uint32_t pid,
                                  std::shared_ptr<std::atomic<bool>> stop, session::EventBufferHandle) {
    watched = pid;
    version_given = version == "2.1.346";
    while (!stop->load()) std::this_thread::sleep_for(5ms);
    ended = true;
  };
  std::future<std::uint32_t> code = harness.start({.agent_version = "2.1.346", .event_buffer = buffer});
  ASSERT_EQ(code.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(code.get(), 0u);
  EXPECT_TRUE(ended);  // stopped and joined before the loop returned
  EXPECT_TRUE(version_given);
  EXPECT_EQ(std::optional<std::uint32_t>(watched.load()), harness.app().pty->process_id());
  // Without an event buffer no collector starts.
  LoopHarness quiet({{"FAKE_CLAUDE_MODE", "args"}, {"FAKE_CLAUDE_EXIT", "0"}});
  std::atomic<bool> started{false};
  quiet.options.collector = [&](auto&&...) { started = true; };
  std::future<std::uint32_t> quiet_code = quiet.start({});
  ASSERT_EQ(quiet_code.wait_for(20s), std::future_status::ready);
  EXPECT_FALSE(started);
  rt.stop();
}

TEST(EventLoop, TheAgentsEndFinalisesTheServiceSession) {
  testing::TempHome home;
  testing::CapturedDebugLog log;
  const test::SessionEndService service;
  LoopHarness harness({{"FAKE_CLAUDE_MODE", "args"}, {"FAKE_CLAUDE_EXIT", "4"}});
  std::future<std::uint32_t> code =
      harness.start({.finalizer = session_finalizer(service.shutdown_context(home.home()))});
  ASSERT_EQ(code.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(code.get(), 4u);
  const std::vector<nlohmann::json> ends = service.ends();
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0]["outcome"], "failure");
  EXPECT_EQ(ends[0]["close_reason"], "error");
  App& app = harness.app();
  EXPECT_EQ(app.mode, AppMode::Exit);
  ASSERT_TRUE(app.shutdown);
  EXPECT_EQ(app.shutdown->progress_step, 7);
  EXPECT_TRUE(log.has_line("TUI", "shutdown: all operations complete, exiting TUI"));
}

TEST(EventLoop, AnIdleScreenSleepsAndDrawsOnlyWhatChanges) {
  LoopHarness harness(std::map<std::string, std::string>{{"FAKE_CLAUDE_MODE", "interactive"}});
  harness.options.counters = std::make_shared<LoopCounters>();
  const LoopCounters& counted = *harness.options.counters;
  std::future<std::uint32_t> code = harness.start({});
  // Past the start and the second the animations move after the agent's first output.
  std::this_thread::sleep_for(1500ms);
  const std::uint64_t draws = counted.draws;
  const std::uint64_t waits = counted.waits;
  ASSERT_GT(draws, 0u);
  std::this_thread::sleep_for(3s);
  // Three idle seconds: a frame for each second of the session clock, a wake for the git refresh
  // every two; a loop that polls or draws on a fixed tick counts hundreds here.
  EXPECT_LE(counted.draws - draws, 5u);
  EXPECT_LE(counted.waits - waits, 10u);
  // A key wakes it at once and is drawn; the agent's answer too.
  const std::uint64_t before_key = counted.draws;
  harness.type("ping\r");
  std::this_thread::sleep_for(300ms);
  EXPECT_GE(counted.draws - before_key, 1u);
  harness.type("\x04");
  ASSERT_EQ(code.wait_for(20s), std::future_status::ready);
  EXPECT_TRUE(screen_has(harness.app(), "echo: ping"));
}

TEST(EventLoop, AFloodOfOutputIsDrawnAtMostOncePerFrameInterval) {
  testing::TempDir dir;
  const std::filesystem::path agent = dir.path() / "claude";
  // 20,000 lines as fast as the terminal takes them, then the end after a moment.
  std::ofstream(agent) << "#!/bin/bash\nseq 1 20000\nsleep 1\n";
  std::filesystem::permissions(agent, std::filesystem::perms::owner_all);
  LoopHarness harness(std::map<std::string, std::string>{});
  harness.app().agent_launch.env["PATH"] = dir.path().string() + ":" + std::getenv("PATH");
  harness.options.counters = std::make_shared<LoopCounters>();
  harness.options.frame_interval = 50ms;
  const auto started = steady_clock::now();
  std::future<std::uint32_t> code = harness.start({});
  ASSERT_EQ(code.wait_for(30s), std::future_status::ready);
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(steady_clock::now() - started);
  // One frame per 50 ms of the run at most, plus the first and the animation steps' margin.
  EXPECT_LE(harness.options.counters->draws, static_cast<std::uint64_t>(elapsed / 50ms) + 5) << elapsed.count();
  EXPECT_TRUE(screen_has(harness.app(), "20000"));
}

}  // namespace
}  // namespace vantrel::tui
