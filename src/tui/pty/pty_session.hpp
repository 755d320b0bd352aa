#pragma once
// The agent in a pseudo-terminal: started by spawn_agent, its output pumped by a thread of its own
// into a channel, fed by the interface into the emulated screen, its input written to the
// terminal's master side.
//
//   pty::AgentLaunch launch{.env = env, .columns = 80, .rows = 24, .debug = true};
//   std::unique_ptr<pty::PtySession> agent = pty::spawn_agent(std::move(launch));   // throws AppError
//   agent->feed_screen(agent->drain_output());      // never blocks
//   agent->write_input("hello\r");
//   if (agent->has_exited()) use(*agent->exit_code());
//   agent->kill();                                   // SIGHUP, up to 3 s, then SIGKILL
//
// The agent is a session leader with the pseudo-terminal as its controlling terminal, starts with
// every signal at its default action and none blocked (whatever this process ignores), and gets
// no descriptor of this process other than its terminal. A signal is never sent to a process
// already reaped, whose id may belong to another process by then.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tui/pty/emulator.hpp"
#include "tui/toolkit/text.hpp"

namespace vantrel::tui::pty {

inline constexpr std::string_view agent_program = "claude";

struct AgentLaunch {
  // Added to this process's environment, replacing variables of the same name.
  std::map<std::string, std::string> env;
  std::uint16_t columns = 80;
  std::uint16_t rows = 24;
  bool debug = false;
  std::optional<std::string> settings_file;
  std::optional<std::string> mcp_config_file;
  bool skip_permissions = false;
  bool chrome = false;
  std::optional<std::string> append_system_prompt;
};

// The agent's arguments (agent_command_line.hpp, the interface's share), in this order, each only
// when asked for: --debug; --settings FILE; --mcp-config=FILE; --dangerously-skip-permissions;
// --chrome; --append-system-prompt TEXT.
std::vector<std::string> agent_arguments(const AgentLaunch& launch);

// How kill waits between the hang-up and SIGKILL. The agent needs about 1.4 s after SIGHUP to end
// its session and write its last transcript lines, so it gets 3 s.
struct KillTiming {
  std::chrono::milliseconds grace{3'000};
  std::chrono::milliseconds poll{50};
};

class PtySession {
 public:
  ~PtySession();
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  // Everything read since the last call, in order; empty when nothing waits. Never blocks.
  std::string drain_output();
  // The same into `bytes`, whose former contents are dropped: its storage and the reader's trade
  // places, so under a flood of output neither the reads nor the drain allocate (a new string of a
  // megabyte each time costs page faults).
  void drain_output_into(std::string& bytes);
  // Feeds bytes to the emulated screen (under its lock), and writes the answers to the agent's
  // terminal queries in them (device attributes, cursor position…) back to the agent.
  void feed_screen(std::string_view bytes);
  // Writes all of `bytes` to the agent's input. Throws AppError (Io).
  void write_input(std::string_view bytes);

  bool has_exited();
  // Once the agent has exited: lets go of the terminal and waits, at most `limit`, until the
  // reader has everything the agent wrote before it ended (then drain_output gives the rest).
  // While the agent's own children still hold the terminal, the wait takes the whole `limit`.
  void finish_output(std::chrono::milliseconds limit);
  std::optional<std::uint32_t> process_id() const;
  // Present once the agent has exited: its exit status, or 128 + the signal that ended it.
  std::optional<std::uint32_t> exit_code();
  // SIGHUP, then up to `timing.grace` for the agent to exit, then SIGKILL.
  void kill();
  void set_kill_timing(KillTiming timing) { kill_timing_ = timing; }
  // The pseudo-terminal and both screens take the size. Throws AppError (Io) when the terminal
  // cannot be resized; the screens are left as they were then.
  void resize(std::uint16_t columns, std::uint16_t rows);

  std::size_t scrollback() const;
  std::vector<toolkit::Line> screen_lines() const;
  std::vector<toolkit::Line> screen_lines_at(std::size_t offset) const;
  CursorState cursor() const;
  bool alternate_screen() const;
  // The agent's input modes (emulator.hpp), and a mouse report in the encoding it asked for.
  MouseTracking mouse_tracking() const;
  bool bracketed_paste() const;
  bool application_cursor_keys() const;
  std::string mouse_report(const MouseInput& input);
  bool focus_reporting() const;
  std::string focus_report(bool gained);
  // Readable while output waits for drain_output (an eventfd the pump signals and drain_output
  // clears), so a loop can sleep until the agent writes.
  int output_ready_fd() const;

  struct OutputChannel;  // shared with the pump thread (pty_session.cpp)

 private:
  friend std::unique_ptr<PtySession> spawn_agent(AgentLaunch launch);
  PtySession() = default;
  void write_replies(std::string_view bytes);

  std::shared_ptr<OutputChannel> output_;
  int master_fd_ = -1;  // the writer and the size
  int slave_fd_ = -1;   // held open for the session's life
  mutable std::mutex screen_mutex_;
  std::unique_ptr<Emulator> screen_;
  mutable std::mutex child_mutex_;
  int pid_ = -1;
  std::optional<int> wait_status_;  // set once the child is reaped
  KillTiming kill_timing_;
};

// Starts `claude` (found through the PATH of the merged environment) in a new pseudo-terminal of
// the given size, in the current directory when it can be read. Throws AppError: "failed to
// openpty: {reason}", "Unable to spawn claude because it doesn't exist on the filesystem and was
// not found in PATH", or the reason the start failed.
std::unique_ptr<PtySession> spawn_agent(AgentLaunch launch);

// The pump: reads up to 4,096 bytes at a time from `fd` (which it owns and closes) into the
// channel until end of file, a read error, or the session is gone.
void reader_thread(std::shared_ptr<PtySession::OutputChannel> channel, int fd);

}  // namespace vantrel::tui::pty
