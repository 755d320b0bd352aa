/*
 * Runs the agent as a child process on a pseudo-terminal and keeps an emulated screen of what it
 * prints. spawn_agent sets up the terminal, the child and a detached reader thread, which collects
 * output in a shared buffer and signals an eventfd. Draining that buffer does not touch the
 * screen: the drained bytes reach the emulator through feed_screen, which also writes the
 * emulator's replies back to the agent. The buffer, the emulator and the child's status each have
 * their own mutex. Exit is noticed by polling waitpid; after it, finish_output lets the reader
 * collect the tail, which still has to be drained.
 */
#include "tui/pty/pty_session.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>

#include "errors/app_error.hpp"
#include "tui/pty/agent_command_line.hpp"

extern char** environ;

namespace vantrel::tui::pty {

// Shared by the session and its detached reader thread through a shared_ptr, so it outlives
// whichever ends first, and the last owner closes the eventfd. If eventfd fails, ready stays
// negative; signalling and clearing are then skipped, while the buffer still works.
struct PtySession::OutputChannel {
  OutputChannel() : ready(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~OutputChannel() {
    if (ready >= 0) ::close(ready);
  }
  OutputChannel(const OutputChannel&) = delete;
  OutputChannel& operator=(const OutputChannel&) = delete;
  // Signalled when output lands in an empty buffer; cleared when the buffer is drained.
  int ready = -1;
  std::mutex mutex;
  std::condition_variable reader_ended;
  // What the reader read and nobody took yet. The drain swaps it with the caller's (emptied)
  // storage, so under a flood the two buffers take turns and no read allocates.
  std::string pending;
  // Set by the session's destructor; the reader checks it after each successful read and stops
  // instead of storing more.
  bool receiver_gone = false;
  bool ended = false;  // the reader has stopped
};

namespace {

// Owns one descriptor and closes it on scope exit, so each throw in spawn_agent leaves nothing
// open. release() hands the descriptor on and leaves -1, which the destructor skips.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// The environment of the agent: this process's, with the map's pairs added or replacing.
std::vector<std::string> merged_environment(const std::map<std::string, std::string>& extra) {
  std::vector<std::string> merged;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view pair(*entry);
    const std::string name(pair.substr(0, pair.find('=')));
    // Inherited names that the map also sets are left out here, so each of those appears once in
    // the result, with the map's value.
    if (!extra.contains(name)) merged.emplace_back(pair);
  }
  for (const auto& [name, value] : extra) merged.push_back(name + "=" + value);
  return merged;
}

// Looks through the PATH of the given environment, the one the child will get, not necessarily
// this process's own. The default list serves when no PATH entry exists. The first regular file
// this process may execute wins.
std::optional<std::string> find_in_path(std::string_view program, const std::vector<std::string>& environment) {
  std::string path_list = "/usr/local/bin:/usr/bin:/bin";
  for (const std::string& pair : environment) {
    if (pair.starts_with("PATH=")) path_list = pair.substr(5);
  }
  std::size_t start = 0;
  // The comparison includes the size itself so that a trailing empty entry is still tried. For
  // "/a::/b" the directories are "/a", "." and "/b"; after the last one, start is size + 1 and the
  // loop ends.
  while (start <= path_list.size()) {
    const std::size_t end = std::min(path_list.find(':', start), path_list.size());
    std::string directory = path_list.substr(start, end - start);
    if (directory.empty()) directory = ".";
    const std::string candidate = directory + "/" + std::string(program);
    struct stat info {};
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    start = end + 1;
  }
  return std::nullopt;
}

// Builds the null-terminated array that posix_spawn expects. The pointers lead into the strings
// themselves, so the vector must stay alive and unchanged until the spawn call has returned.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

std::vector<std::string> agent_arguments(const AgentLaunch& launch) {
  return agent_command_line({.mode = AgentMode::Interface,
                             .debug = launch.debug,
                             .settings_file = launch.settings_file,
                             .mcp_config_file = launch.mcp_config_file,
                             .skip_permissions = launch.skip_permissions,
                             .chrome = launch.chrome,
                             .append_system_prompt = launch.append_system_prompt});
}

// Runs on its own thread and owns fd, which it closes at the end. It takes the channel by value
// because the session may be destroyed while a read is still waiting.
void reader_thread(std::shared_ptr<PtySession::OutputChannel> channel, int fd) {
  char buffer[4096] = {};
  while (true) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count <= 0) break;  // end of file or any failure, EINTR included
    std::lock_guard lock(channel->mutex);
    if (channel->receiver_gone) break;
    const bool was_empty = channel->pending.empty();
    channel->pending.append(buffer, static_cast<std::size_t>(count));
    // Only the change from empty to filled is signalled: if 4096 and then 100 bytes arrive before
    // a drain, 4196 bytes are pending behind a single signal.
    if (was_empty && channel->ready >= 0) {
      const std::uint64_t one = 1;
      [[maybe_unused]] const ssize_t ignored = ::write(channel->ready, &one, sizeof one);
    }
  }
  ::close(fd);
  std::lock_guard lock(channel->mutex);
  // Set under the lock so that finish_output cannot miss the notification between testing the flag
  // and going to sleep. The eventfd is signalled too, even with nothing pending, so whoever
  // watches it wakes up at the end of output.
  channel->ended = true;
  if (channel->ready >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(channel->ready, &one, sizeof one);
  }
  channel->reader_ended.notify_all();
}

// Throws AppError on failure. Once the child runs, its pid goes into the session first, so a later
// exception destroys the session, which then closes the descriptors and sees to reaping the child.
std::unique_ptr<PtySession> spawn_agent(AgentLaunch launch) {
  // The pseudo-terminal pair, both sides close-on-exec so no other child of this process
  // inherits them.
  Fd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (master.get() < 0) throw AppError::other("failed to openpty: " + system_message(errno));
  char slave_name[PATH_MAX] = {};
  // The slave side can be opened only after grantpt and unlockpt have succeeded; ptsname_r then
  // gives the path that both this process and the child open.
  if (::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0 ||
      ::ptsname_r(master.get(), slave_name, sizeof slave_name) != 0) {
    throw AppError::other("failed to openpty: " + system_message(errno));
  }
  Fd slave(::open(slave_name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (slave.get() < 0) throw AppError::other("failed to openpty: " + system_message(errno));
  // The size is set before the child starts, so the agent finds the right dimensions at its first
  // query.
  winsize size{launch.rows, launch.columns, 0, 0};
  if (::ioctl(master.get(), TIOCSWINSZ, &size) != 0)
    throw AppError::other("failed to openpty: " + system_message(errno));

  std::vector<std::string> environment = merged_environment(launch.env);
  const std::optional<std::string> program = find_in_path(agent_program, environment);
  if (!program) {
    throw AppError::other(
        "Unable to spawn claude because it doesn't exist on the filesystem and was not found in PATH");
  }
  std::vector<std::string> argv{std::string(agent_program)};
  for (std::string& argument : agent_arguments(launch)) argv.push_back(std::move(argument));
  std::vector<char*> argv_pointers = pointers(argv);
  std::vector<char*> env_pointers = pointers(environment);

  // The child: a new session whose first opened terminal (the slave, on descriptor 0) becomes its
  // controlling terminal; 1 and 2 are copies; every other descriptor closed; signals at default.
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_addopen(&actions, 0, slave_name, O_RDWR, 0);
  posix_spawn_file_actions_adddup2(&actions, 0, 1);
  posix_spawn_file_actions_adddup2(&actions, 0, 2);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  std::error_code cwd_error;
  const std::filesystem::path cwd = std::filesystem::current_path(cwd_error);
  if (!cwd_error) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  sigset_t all_signals;
  sigfillset(&all_signals);
  sigset_t no_signals;
  sigemptyset(&no_signals);
  // Ignored signals and the signal mask survive an exec, so both are reset; otherwise the agent
  // would inherit whatever this process ignores or blocks.
  posix_spawnattr_setsigdefault(&attributes, &all_signals);
  posix_spawnattr_setsigmask(&attributes, &no_signals);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  const int spawned =
      ::posix_spawn(&pid, program->c_str(), &actions, &attributes, argv_pointers.data(), env_pointers.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // posix_spawn returns the error number itself, so the message is built from that value and not
  // from errno.
  if (spawned != 0) throw AppError::other("Unable to spawn claude: " + system_message(spawned));

  auto session = std::unique_ptr<PtySession>(new PtySession());
  session->pid_ = pid;
  session->output_ = std::make_shared<PtySession::OutputChannel>();
  try {
    // The reader gets its own duplicate, so the session can close master_fd_ without pulling the
    // descriptor number from under a read in progress.
    Fd reader(::fcntl(master.get(), F_DUPFD_CLOEXEC, 0));
    if (reader.get() < 0) throw AppError::other("failed to clone the terminal reader: " + system_message(errno));
    session->screen_ = std::make_unique<Emulator>(launch.rows, launch.columns);
    std::thread pump(reader_thread, session->output_, reader.get());
    // Ownership moves only once the thread exists: if its constructor throws, Fd still closes the
    // duplicate; from here on reader_thread does.
    reader.release();
    pump.detach();
  } catch (const std::system_error&) {
    session->master_fd_ = master.release();
    session->slave_fd_ = slave.release();
    throw AppError::other("failed to spawn thread");
  } catch (...) {
    session->master_fd_ = master.release();
    session->slave_fd_ = slave.release();
    throw;
  }
  session->master_fd_ = master.release();
  // While the session holds the slave side open, the reader sees no end of output even after the
  // agent exits. finish_output closes it when the end is wanted.
  session->slave_fd_ = slave.release();
  return session;
}

PtySession::~PtySession() {
  if (output_) {
    std::lock_guard lock(output_->mutex);
    output_->receiver_gone = true;
  }
  if (master_fd_ >= 0) ::close(master_fd_);
  if (slave_fd_ >= 0) ::close(slave_fd_);
  // The child still running is reaped when it ends (closing the terminal hangs it up), so it
  // never stays a zombie of this process.
  std::lock_guard lock(child_mutex_);
  // A recorded status means the child was already reaped, and waiting for that pid again would be
  // wrong. A result of 0 means it still runs, so a detached thread takes over the blocking wait
  // with its own copy of the pid.
  if (pid_ > 0 && !wait_status_) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == 0) {
      std::thread([pid = pid_] {
        int ignored = 0;
        while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
        }
      }).detach();
    }
  }
}

std::string PtySession::drain_output() {
  std::string bytes;
  drain_output_into(bytes);
  return bytes;
}

namespace {
constexpr std::size_t pending_keep = 1024 * 1024;
}  // namespace

// Replaces the content of bytes with everything pending, in the order it was read. Clearing keeps
// the string's capacity, which the swap then hands to the reader.
void PtySession::drain_output_into(std::string& bytes) {
  bytes.clear();
  std::lock_guard lock(output_->mutex);
  bytes.swap(output_->pending);
  // The reader fills the caller's former storage next; a burst's worth of it is not kept.
  if (output_->pending.capacity() > pending_keep) output_->pending = std::string();
  if (output_->ready >= 0) {
    // Reading resets the eventfd's counter; being non-blocking, it returns at once when no signal
    // is pending. It happens under the same lock as the swap, so a signal for bytes that arrive
    // later cannot be wiped out.
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t ignored = ::read(output_->ready, &count, sizeof count);
  }
}

// Does nothing while the agent still runs. The limit is needed because a process the agent started
// may still hold the terminal open, which keeps the reader from ending.
void PtySession::finish_output(std::chrono::milliseconds limit) {
  if (!has_exited()) return;
  // With no other side open, the reader gets everything still buffered and then an error.
  if (slave_fd_ >= 0) {
    ::close(slave_fd_);
    slave_fd_ = -1;
  }
  std::unique_lock lock(output_->mutex);
  output_->reader_ended.wait_for(lock, limit, [&] { return output_->ended; });
}

void PtySession::feed_screen(std::string_view bytes) {
  // Replies are taken under the same lock as the bytes that caused them, but written after it is
  // released, so terminal I/O does not hold up other users of the screen.
  std::string replies;
  {
    std::lock_guard lock(screen_mutex_);
    screen_->process(bytes);
    replies = screen_->take_replies();
  }
  if (!replies.empty()) write_replies(replies);
}

void PtySession::write_replies(std::string_view bytes) {
  // The answers a terminal gives the agent's queries. They never wait: an agent that asks and
  // does not read its input would otherwise stop the interface once its terminal's input is full;
  // what does not fit then is dropped. A failure (the agent gone) is not the user's concern.
  while (!bytes.empty() && master_fd_ >= 0) {
    pollfd room{master_fd_, POLLOUT, 0};
    if (::poll(&room, 1, 0) != 1 || (room.revents & POLLOUT) == 0) return;
    // Small pieces, with a fresh poll before each: 600 bytes go out as 256, 256 and 88 if each
    // write is accepted whole.
    const ssize_t written = ::write(master_fd_, bytes.data(), std::min<std::size_t>(bytes.size(), 256));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

// Unlike write_replies, this delivers every byte or throws, and it may wait while the terminal's
// input is full. A write that returns 0 is reported as EIO, since errno says nothing then.
void PtySession::write_input(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(master_fd_, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) throw AppError::io(std::error_code(written < 0 ? errno : EIO, std::system_category()));
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

// Reaps the child without waiting. A child can be reaped only once, so the status is stored and
// later calls answer from it.
bool PtySession::has_exited() {
  std::lock_guard lock(child_mutex_);
  if (wait_status_) return true;
  if (pid_ <= 0) return false;
  int status = 0;
  const pid_t result = ::waitpid(pid_, &status, WNOHANG);
  if (result == pid_) {
    wait_status_ = status;
    return true;
  }
  if (result < 0 && errno == ECHILD) {
    // In the wait status encoding the exit code sits in the second byte, so 256 reads as a normal
    // exit with code 1.
    wait_status_ = 1 << 8;  // reaped elsewhere: counted as exit status 1
    return true;
  }
  return false;
}

std::optional<std::uint32_t> PtySession::process_id() const {
  std::lock_guard lock(child_mutex_);
  if (pid_ <= 0) return std::nullopt;
  return static_cast<std::uint32_t>(pid_);
}

// Empty while the agent runs. A death by signal is given as 128 plus the signal number, as shells
// do: SIGKILL (9) becomes 137.
std::optional<std::uint32_t> PtySession::exit_code() {
  if (!has_exited()) return std::nullopt;
  std::lock_guard lock(child_mutex_);
  const int status = *wait_status_;
  if (WIFEXITED(status)) return static_cast<std::uint32_t>(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return static_cast<std::uint32_t>(128 + WTERMSIG(status));
  return 1;
}

// Asks with SIGHUP first, polls for the exit during the grace period, and sends SIGKILL only if
// the agent is still there. It can therefore block the caller for about the length of that period.
void PtySession::kill() {
  if (has_exited()) return;
  const std::optional<std::uint32_t> pid = process_id();
  if (!pid) return;
  ::kill(static_cast<pid_t>(*pid), SIGHUP);
  if (has_exited()) return;
  const auto deadline = std::chrono::steady_clock::now() + kill_timing_.grace;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Sleeps no longer than the time left, but at least 1 ms: with a poll of 50 ms and 20 ms left
    // it sleeps 20, and a remainder under 1 ms, truncated to 0, becomes 1 instead of a busy loop.
    std::this_thread::sleep_for(std::min(kill_timing_.poll, std::max(left, std::chrono::milliseconds(1))));
    if (has_exited()) return;
  }
  // Not yet reaped, so the id is still the agent's (a zombie at worst).
  std::lock_guard lock(child_mutex_);
  if (!wait_status_) ::kill(static_cast<pid_t>(*pid), SIGKILL);
}

// The terminal comes first: if the ioctl fails, the exception leaves the emulator at its old size,
// in step with the terminal. Note the order: columns come first here, rows first in winsize and
// set_size.
void PtySession::resize(std::uint16_t columns, std::uint16_t rows) {
  winsize size{rows, columns, 0, 0};
  if (::ioctl(master_fd_, TIOCSWINSZ, &size) != 0) {
    throw AppError::io(std::error_code(errno, std::system_category()));
  }
  std::lock_guard lock(screen_mutex_);
  screen_->set_size(rows, columns);
}

std::size_t PtySession::scrollback() const {
  std::lock_guard lock(screen_mutex_);
  return screen_->scrollback();
}

std::vector<toolkit::Line> PtySession::screen_lines() const {
  std::lock_guard lock(screen_mutex_);
  return screen_->lines();
}

// The history may change between a call to scrollback() and this one, as each takes the lock
// separately; an offset that is too large is cut to the history available.
std::vector<toolkit::Line> PtySession::screen_lines_at(std::size_t offset) const {
  std::lock_guard lock(screen_mutex_);
  return screen_->lines_at(offset);
}

CursorState PtySession::cursor() const {
  std::lock_guard lock(screen_mutex_);
  return screen_->cursor();
}

MouseTracking PtySession::mouse_tracking() const {
  std::lock_guard lock(screen_mutex_);
  return screen_->mouse_tracking();
}

bool PtySession::bracketed_paste() const {
  std::lock_guard lock(screen_mutex_);
  return screen_->bracketed_paste();
}

bool PtySession::application_cursor_keys() const {
  std::lock_guard lock(screen_mutex_);
  return screen_->application_cursor_keys();
}

// Only builds the bytes for the agent's current mouse modes; sending them is left to the caller.
// An empty result means those modes do not report this input.
std::string PtySession::mouse_report(const MouseInput& input) {
  std::lock_guard lock(screen_mutex_);
  return screen_->mouse_report(input);
}

bool PtySession::focus_reporting() const {
  std::lock_guard lock(screen_mutex_);
  return screen_->focus_reporting();
}

std::string PtySession::focus_report(bool gained) {
  std::lock_guard lock(screen_mutex_);
  return screen_->focus_report(gained);
}

// Needs no lock, because the descriptor is set when the channel is built and stays the same. It is
// negative if the eventfd could not be created.
int PtySession::output_ready_fd() const {
  return output_->ready;
}

bool PtySession::alternate_screen() const {
  std::lock_guard lock(screen_mutex_);
  return screen_->alternate_screen();
}

}  // namespace vantrel::tui::pty
