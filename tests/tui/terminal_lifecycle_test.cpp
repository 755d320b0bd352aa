// Taking the terminal over and giving it back: the title, the byte order on entry and exit, a
// failed set-up, a crash of the loop, SIGTERM, and the harness on a pseudo-terminal of its own.

#include "tui/interface/terminal_lifecycle.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "errors/app_error.hpp"
#include "runtime/runtime.hpp"
#include "tui/interface/run_tui.hpp"
#include "tui/toolkit/terminal_modes.hpp"
#include "tui/toolkit/widgets.hpp"

// Runs the terminal take-over and restore against pseudo-terminals and checks the bytes written
// and the line settings left behind. Lifecycle calls run_tui() in this process with an event loop
// supplied by the test; Harness spawns a separate binary with the pseudo-terminal as its standard
// streams. In both, a Drain thread keeps reading the master side, so a writer does not block on a
// full terminal. Write ends must be closed before a Drain is destroyed, because its destructor
// joins the reader.
extern char** environ;

namespace vantrel::tui {
namespace {

using namespace std::chrono_literals;

TEST(WindowTitle, ProgramAndDirectoryNames) {
  struct Case {
    std::optional<std::string> first_argument;
    std::optional<std::filesystem::path> directory;
    std::string title;
  };
  // Only the last name of each path is used. "/" has none, so the title is the program alone; ".."
  // does not count as a program name and falls back to "vantrel", as a missing argument does. A
  // byte that is not valid UTF-8 becomes U+FFFD.
  const Case cases[] = {
      {"/usr/local/bin/vantrel", "/home/u/repo", "vantrel ~> repo"},
      {"/usr/local/bin/vantrel", "/", "vantrel"},
      {"vt", "/home/u/repo/", "vt ~> repo"},
      {std::nullopt, "/srv/x", "vantrel ~> x"},
      {"/usr/bin/", std::nullopt, "bin"},
      {"..", "/a", "vantrel ~> a"},
      {"/bin/vantrel", "/tmp/bad\xff", "vantrel ~> bad\uFFFD"},
  };
  for (const Case& c : cases) EXPECT_EQ(window_title(c.first_argument, c.directory), c.title);
}

// Everything a descriptor receives, read by a thread of its own.
class Drain {
 public:
  explicit Drain(int fd)
      : thread_([this, fd] {
          char buffer[4096];
          while (true) {
            const ssize_t count = ::read(fd, buffer, sizeof buffer);
            // A pipe gives 0 once its write ends are closed, and a pseudo-terminal master on Linux
            // gives an error once no slave is open; both end the thread. The lock is taken only
            // after read() returns, so bytes() is not held up while it blocks.
            if (count <= 0) break;
            std::lock_guard lock(mutex_);
            bytes_.append(buffer, static_cast<std::size_t>(count));
          }
        }) {}
  ~Drain() { thread_.join(); }
  std::string bytes() {
    std::lock_guard lock(mutex_);
    return bytes_;
  }
  // Polls because the bytes arrive on the reader's thread, possibly after the call that wrote them
  // has returned.
  bool wait_for(std::string_view text, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (bytes().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

 private:
  std::mutex mutex_;
  std::string bytes_;
  // Declared last so that the mutex and the string exist before the thread starts to use them.
  std::thread thread_;
};

// Each of `parts` found in `bytes`, in this order.
void expect_in_order(const std::string& bytes, const std::vector<std::string>& parts) {
  // Each search starts behind the previous match, so other bytes may lie between the parts, but
  // two parts cannot match the same bytes.
  std::size_t from = 0;
  for (const std::string& part : parts) {
    const std::size_t at = bytes.find(part, from);
    ASSERT_NE(at, std::string::npos) << ::testing::PrintToString(part) << " after " << from << " in "
                                     << ::testing::PrintToString(bytes);
    from = at + part.size();
  }
}

bool canonical(int fd) {
  termios settings{};
  ::tcgetattr(fd, &settings);
  // If tcgetattr() fails, the zeroed settings make this false.
  return (settings.c_lflag & ICANON) && (settings.c_lflag & ECHO);
}

class Lifecycle : public ::testing::Test {
 protected:
  void SetUp() override {
    winsize size{24, 80, 0, 0};
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
    ASSERT_EQ(::pipe(error_pipe), 0);
    drain.emplace(master);
    errors.emplace(error_pipe[0]);
    // The slave is both input and output, while errors go to a pipe, which keeps the panic line
    // apart from the screen bytes.
    options.io = TerminalIo{slave, slave, error_pipe[1]};
    options.first_argument = [] { return std::optional<std::string>("/usr/local/bin/vantrel"); };
    options.working_directory = [] { return std::optional<std::filesystem::path>("/home/u/repo"); };
    options.report_crash = [this](const std::string& message) { reported.push_back(message); };
  }
  void TearDown() override {
    ::close(slave);
    ::close(error_pipe[1]);
    // The slave and the pipe's write end are closed first so that both readers see the end; with
    // either still open, its reset() would wait forever in join().
    drain.reset();
    errors.reset();
    ::close(master);
    ::close(error_pipe[0]);
  }
  std::uint32_t run(const EventLoop& loop) {
    options.event_loop = loop;
    return run_tui(context, session::TelemetryHandle::create(rt), "http://127.0.0.1:1", options);
  }

  // Declared before options, which holds a pointer to it, so it is destroyed after them.
  runtime::Runtime rt{{.io_threads = 1, .blocking_threads = 1}};
  int master = -1, slave = -1;
  int error_pipe[2] = {-1, -1};
  std::optional<Drain> drain;
  std::optional<Drain> errors;
  SessionLaunchContext context;
  TuiOptions options{.runtime = &rt};
  std::vector<std::string> reported;
};

const EventLoop draw_and_return = [](toolkit::Terminal& terminal, InterfaceSetup& setup) -> std::uint32_t {
  terminal.draw([](toolkit::Frame& frame) { toolkit::draw_block(frame.buffer, frame.area(), {}); });
  // The exit code carries a check out of the loop: 5 means the logs endpoint was present in the
  // agent's environment.
  return setup.agent.env.contains("OTEL_EXPORTER_OTLP_LOGS_ENDPOINT") ? 5 : 6;
};

TEST_F(Lifecycle, EntryAndExitSequencesInTheirOrder) {
  context.agent_env["OTEL_LOGS_EXPORTER"] = "mine";  // replaced by the receiver's
  EXPECT_EQ(run(draw_and_return), 5u);
  ASSERT_TRUE(drain->wait_for("\x1b[?25h"));
  // The title is saved before it is set, and restored before paste mode and the alternate screen,
  // the first to be entered, are left. Showing the cursor comes last, so waiting for it above
  // means the whole exit has arrived.
  expect_in_order(drain->bytes(), {"\x1b[?1049h\x1b[?2004h", "\x1b[?1007h", "\x1b[?1000h\x1b[?1006h", "\x1b[22;0t",
                                   "\x1b]0;vantrel ~> repo\x07", "╭", "\x1b[?1000l", "\x1b[?1004l", "\x1b[?1007l",
                                   "\x1b[23;0t", "\x1b[?2004l\x1b[?1049l", "\x1b[?25h"});
  // Mouse reporting (for the wheel, and the agent's own reports) is off again at the end.
  EXPECT_LT(drain->bytes().rfind("\x1b[?1000h"), drain->bytes().rfind("\x1b[?1000l"));
  EXPECT_TRUE(canonical(slave));
  EXPECT_FALSE(toolkit::raw_mode_enabled());
}

TEST_F(Lifecycle, WithoutTitleNoTitleBytes) {
  context.no_title = true;
  run(draw_and_return);
  ASSERT_TRUE(drain->wait_for("\x1b[?25h"));
  const std::string bytes = drain->bytes();
  EXPECT_EQ(bytes.find("\x1b[22;0t"), std::string::npos);
  EXPECT_EQ(bytes.find("\x1b]0;"), std::string::npos);
  EXPECT_EQ(bytes.find("\x1b[23;0t"), std::string::npos);
  expect_in_order(bytes, {"\x1b[?1049h", "\x1b[?1007l", "\x1b[?1049l"});
}

TEST_F(Lifecycle, ACrashOfTheLoopRestoresFirstThenReports) {
  EXPECT_THROW(run([](toolkit::Terminal&, InterfaceSetup&) -> std::uint32_t { throw std::runtime_error("boom"); }),
               std::runtime_error);
  EXPECT_TRUE(canonical(slave));
  ASSERT_TRUE(drain->wait_for("\x1b[?25h"));
  expect_in_order(drain->bytes(), {"\x1b[?1049h", "\x1b[?1004l", "\x1b[?1007l", "\x1b[?1049l"});
  ASSERT_TRUE(errors->wait_for("\n[PANIC] boom\n"));
  EXPECT_EQ(reported, std::vector<std::string>{"TUI panic: boom"});
  // A thrown value that is no std::exception has no message to print, so the panic line uses a
  // fixed text, and the int still reaches the caller.
  EXPECT_THROW(run([](toolkit::Terminal&, InterfaceSetup&) -> std::uint32_t { throw 42; }), int);
  ASSERT_TRUE(errors->wait_for("[PANIC] Unknown panic"));
}

TEST_F(Lifecycle, AnErrorOfTheLoopIsNoCrash) {
  EXPECT_THROW(run([](toolkit::Terminal&, InterfaceSetup&) -> std::uint32_t { throw AppError::io("disk gone"); }),
               AppError);
  EXPECT_TRUE(canonical(slave));
  EXPECT_TRUE(reported.empty());
  ::close(error_pipe[1]);
  // Keeps error_pipe[1] a valid descriptor, since TearDown closes it again. The pipe's own write
  // end had to go first so that the reader joined next can finish.
  error_pipe[1] = ::open("/dev/null", O_WRONLY);
  errors.reset();
  errors.emplace(error_pipe[0]);
  EXPECT_EQ(errors->bytes().find("PANIC"), std::string::npos);
}

TEST_F(Lifecycle, ASetUpThatFailsLeavesNothingChanged) {
  int output[2];
  ASSERT_EQ(::pipe(output), 0);
  // Raw mode on the terminal, then a terminal object on a pipe, which has no size.
  EXPECT_THROW(enter_interface(TerminalIo{slave, output[1], error_pipe[1]}, false, "t"), AppError);
  ::close(output[1]);
  char buffer[256];
  const ssize_t count = ::read(output[0], buffer, sizeof buffer);
  ::close(output[0]);
  // The exact match shows that the modes were undone and that the title "t" had not been written
  // when the set-up failed. The max() turns a failed read's -1 into an empty string.
  EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(std::max<ssize_t>(count, 0))),
            "\x1b[?1049h\x1b[?2004h\x1b[?1007h\x1b[?1000h\x1b[?1006h\x1b[?1003l\x1b[?1002l\x1b[?1000l\x1b[?1006l"
            "\x1b[?1004l\x1b[?1007l\x1b[?2004l\x1b[?1049l");
  EXPECT_TRUE(canonical(slave));
  EXPECT_FALSE(toolkit::raw_mode_enabled());
  // Raw mode itself failing (no terminal): nothing is written at all.
  int not_a_terminal[2];
  ASSERT_EQ(::pipe(not_a_terminal), 0);
  EXPECT_THROW(enter_interface(TerminalIo{not_a_terminal[0], not_a_terminal[1], error_pipe[1]}, false, "t"), AppError);
  ::close(not_a_terminal[1]);
  // 0 is end of file: the write end is closed and the pipe holds no byte.
  EXPECT_EQ(::read(not_a_terminal[0], buffer, sizeof buffer), 0);
  ::close(not_a_terminal[0]);
}

// The harness binary on a pseudo-terminal held here: standard input, output and error.
class Harness : public ::testing::Test {
 protected:
  void start(std::vector<std::string> arguments) {
    winsize size{30, 100, 0, 0};
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
    drain.emplace(master);
    // The pointers in argv refer to these strings, so the program name goes in before they are
    // taken; a later insert could move the strings.
    arguments.insert(arguments.begin(), VANTREL_TUI_HARNESS);
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd = 0; fd < 3; ++fd) posix_spawn_file_actions_adddup2(&actions, slave, fd);
    ASSERT_EQ(posix_spawn(&pid, VANTREL_TUI_HARNESS, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
  }
  int wait() {
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Follows the shell's 128 + signal form, so a process killed by SIGTERM and one that exits
    // with 143 give the same result.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  void TearDown() override {
    ::close(slave);
    drain.reset();
    ::close(master);
  }
  // The test keeps its own slave descriptor open, so the settings can still be read after the
  // child has gone.
  int master = -1, slave = -1;
  pid_t pid = -1;
  std::optional<Drain> drain;
};

TEST_F(Harness, QuitsOnQWithTheTerminalGivenBack) {
  start({});
  ASSERT_TRUE(drain->wait_for("press q to quit"));
  EXPECT_FALSE(canonical(slave));  // raw while it runs
  // The "x" must be ignored; the "q" after it ends the loop.
  ASSERT_EQ(::write(master, "xq", 2), 2);
  EXPECT_EQ(wait(), 0);
  EXPECT_TRUE(canonical(slave));
  ASSERT_TRUE(drain->wait_for("\x1b[?25h"));
  expect_in_order(drain->bytes(), {"\x1b[?1049h\x1b[?2004h", "\x1b[?1007h", "\x1b[22;0t", "\x1b]0;tui_harness ~> ",
                                   "tui harness", "\x1b[?1007l", "\x1b[23;0t", "\x1b[?2004l\x1b[?1049l", "\x1b[?25h"});
}

TEST_F(Harness, ACrashRestoresBeforeThePanicLine) {
  start({"--throw"});
  EXPECT_EQ(wait(), 70);
  // Standard error is the same terminal here, so the place of the panic line among the bytes shows
  // that the restore came first. The terminal's output processing turns the newline into "\r\n".
  ASSERT_TRUE(drain->wait_for("harness failure\r\n"));
  expect_in_order(drain->bytes(), {"tui harness", "\x1b[?1007l", "\x1b[?2004l\x1b[?1049l", "[PANIC] harness failure"});
  EXPECT_TRUE(canonical(slave));
}

TEST_F(Harness, SigtermEndsItWithTheTerminalGivenBack) {
  start({"--no-title"});
  ASSERT_TRUE(drain->wait_for("press q to quit"));
  ::kill(pid, SIGTERM);
  // Plain death by the signal would give this code too; the settings and the bytes checked below
  // show that the clean-up ran.
  EXPECT_EQ(wait(), 128 + SIGTERM);
  EXPECT_TRUE(canonical(slave));
  ASSERT_TRUE(drain->wait_for("\x1b[?25h"));
  expect_in_order(drain->bytes(), {"tui harness", "\x1b[?1007l", "\x1b[?2004l\x1b[?1049l"});
}

}  // namespace
}  // namespace vantrel::tui
