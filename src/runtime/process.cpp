#include "runtime/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <thread>
#include <utility>

#include "runtime/unique_fd.hpp"

extern char** environ;

namespace vantrel::runtime {

StopRequest::StopRequest() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

StopRequest::~StopRequest() {
  if (fd_ >= 0) ::close(fd_);
}

void StopRequest::request() {
  if (requested_.exchange(true)) return;
  if (fd_ >= 0) {
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t ignored = ::write(fd_, &one, sizeof one);
  }
}

namespace {

using Clock = std::chrono::steady_clock;

// One end of a pipe, closed when it goes out of scope.
using Fd = UniqueFd;

struct Pipe {
  Fd read_end;
  Fd write_end;
};

// Both ends close on exec, so only the descriptors dup2'd onto 0-2 reach the child.
int make_pipe(Pipe& pipe) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
  pipe.read_end = Fd(fds[0]);
  pipe.write_end = Fd(fds[1]);
  return 0;
}

class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attr_);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  posix_spawn_file_actions_t* actions() { return &actions_; }
  posix_spawnattr_t* attr() { return &attr_; }

  // The child starts with no blocked signals and default dispositions, whatever this
  // process ignores (an ignored SIGPIPE would otherwise be inherited by the child).
  void reset_signals() {
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr_, &none);
    posix_spawnattr_setsigdefault(&attr_, &all);
    posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }

  // The child keeps only standard input, output and error: no socket, pipe or file of this
  // process reaches it, whether or not it was opened close-on-exec. Added last, after the dup2s.
  void close_other_descriptors() { posix_spawn_file_actions_addclosefrom_np(&actions_, 3); }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

std::vector<char*> make_argv(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// Moves data between this process and the child's pipes until both output pipes reach
// their end or the deadline passes.
class PipePump {
 public:
  PipePump(Fd stdin_fd, std::string_view stdin_data, Fd stdout_fd, Fd stderr_fd,
           std::optional<Clock::time_point> deadline, const StopRequest* stop)
      : stop_(stop),
        stdin_(std::move(stdin_fd)),
        pending_input_(stdin_data),
        stdout_(std::move(stdout_fd)),
        stderr_(std::move(stderr_fd)),
        deadline_(deadline) {
    if (stdin_.open()) {
      ::fcntl(stdin_.get(), F_SETFL, ::fcntl(stdin_.get(), F_GETFL) | O_NONBLOCK);
      if (pending_input_.empty()) stdin_.close();
    }
  }

  enum class End { drained, deadline, stopped };

  // Moves data until both output pipes are drained, the deadline passes or a stop is requested.
  End run(std::string& out, std::string& err) {
    while (stdout_.open() || stderr_.open()) {
      if (stop_ != nullptr && stop_->requested()) return End::stopped;
      pollfd fds[4];
      nfds_t count = 0;
      add(fds, count, stdout_, POLLIN);
      add(fds, count, stderr_, POLLIN);
      add(fds, count, stdin_, POLLOUT);
      if (stop_ != nullptr && stop_->fd() >= 0) fds[count++] = pollfd{stop_->fd(), POLLIN, 0};
      int wait_ms = remaining_ms();
      if (wait_ms == 0) return End::deadline;
      int ready = ::poll(fds, count, wait_ms);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return End::drained;
      for (nfds_t i = 0; i < count; ++i) handle(fds[i], out, err);
    }
    // Both outputs ended before the child took all of its input: it will never take the rest.
    if (stdin_.open() && !pending_input_.empty()) input_error_ = EPIPE;
    stdin_.close();
    return End::drained;
  }

  // errno of the write to standard input that failed; 0 when all input was written.
  int input_error() const { return input_error_; }

 private:
  static void add(pollfd* fds, nfds_t& count, const Fd& fd, short events) {
    if (fd.open()) fds[count++] = pollfd{fd.get(), events, 0};
  }

  int remaining_ms() const {
    if (!deadline_) return -1;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline_ - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 60'000));
  }

  void handle(const pollfd& ready, std::string& out, std::string& err) {
    if (ready.revents == 0) return;
    if (ready.fd == stdout_.get())
      drain(stdout_, out);
    else if (ready.fd == stderr_.get())
      drain(stderr_, err);
    else if (ready.fd == stdin_.get())
      feed();
  }

  static void drain(Fd& fd, std::string& sink) {
    char buffer[16384];
    ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got > 0) {
      sink.append(buffer, static_cast<size_t>(got));
    } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
      fd.close();
    }
  }

  void feed() {
    ssize_t put = write_without_sigpipe(stdin_.get(), pending_input_.data(), pending_input_.size());
    if (put > 0) pending_input_.remove_prefix(static_cast<size_t>(put));
    bool failed = put < 0 && errno != EINTR && errno != EAGAIN;
    if (failed) input_error_ = errno;
    if (failed || pending_input_.empty()) stdin_.close();
  }

  const StopRequest* stop_;
  Fd stdin_;
  std::string_view pending_input_;
  Fd stdout_;
  Fd stderr_;
  std::optional<Clock::time_point> deadline_;
  int input_error_ = 0;
};

void record_wait_status(int status, ProcessResult& result) {
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.term_signal = WTERMSIG(status);
}

// SIGTERM, then SIGKILL when the child is still there after `grace`; the child is reaped.
void end_child(pid_t pid, std::chrono::milliseconds grace, ProcessResult& result) {
  ::kill(pid, SIGTERM);
  const Clock::time_point give_up = Clock::now() + grace;
  auto pause = std::chrono::milliseconds(1);
  while (true) {
    int status = 0;
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      record_wait_status(status, result);
      return;
    }
    if (done < 0 && errno != EINTR) return;
    if (Clock::now() >= give_up) break;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return;
  }
  record_wait_status(status, result);
}

void wait_for_child(pid_t pid, ProcessResult& result) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return;
  }
  record_wait_status(status, result);
}

}  // namespace

ssize_t write_without_sigpipe(int fd, const char* data, size_t size) {
  sigset_t pipe_only;
  sigset_t previous;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);
  ssize_t written = ::write(fd, data, size);
  int saved_errno = errno;
  if (written < 0 && saved_errno == EPIPE) {
    const timespec no_wait{0, 0};
    sigtimedwait(&pipe_only, nullptr, &no_wait);
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = saved_errno;
  return written;
}

namespace {

// The child on this process's own standard streams: nothing to pump, only its end to wait for.
ProcessResult run_on_terminal(const std::string& program, const std::vector<std::string>& args,
                              const ProcessOptions& options) {
  ProcessResult result;
  SpawnSetup setup;
  setup.reset_signals();
  if (options.cwd) posix_spawn_file_actions_addchdir_np(setup.actions(), options.cwd->c_str());
  if (options.stop && options.stop->requested()) {
    result.stopped = true;
    return result;
  }
  setup.close_other_descriptors();
  auto argv = make_argv(program, args);
  pid_t pid = 0;
  result.start_error = posix_spawnp(&pid, program.c_str(), setup.actions(), setup.attr(), argv.data(), environ);
  if (result.start_error != 0) return result;
  wait_for_child(pid, result);
  return result;
}

}  // namespace

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const ProcessOptions& options) {
  if (options.inherit_terminal) return run_on_terminal(program, args, options);
  ProcessResult result;
  Pipe out_pipe;
  Pipe err_pipe;
  Pipe in_pipe;
  if ((result.start_error = make_pipe(out_pipe)) != 0) return result;
  if ((result.start_error = make_pipe(err_pipe)) != 0) return result;
  if (options.stdin_data && (result.start_error = make_pipe(in_pipe)) != 0) return result;

  SpawnSetup setup;
  setup.reset_signals();
  if (options.cwd) posix_spawn_file_actions_addchdir_np(setup.actions(), options.cwd->c_str());
  if (options.stdin_data) {
    posix_spawn_file_actions_adddup2(setup.actions(), in_pipe.read_end.get(), STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(setup.actions(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(setup.actions(), out_pipe.write_end.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(setup.actions(), err_pipe.write_end.get(), STDERR_FILENO);

  if (options.stop && options.stop->requested()) {
    result.stopped = true;
    return result;
  }
  setup.close_other_descriptors();
  auto argv = make_argv(program, args);
  pid_t pid = 0;
  result.start_error = posix_spawnp(&pid, program.c_str(), setup.actions(), setup.attr(), argv.data(), environ);
  if (result.start_error != 0) return result;

  // Our copies of the child's ends must go, or the output pipes never reach their end.
  out_pipe.write_end.close();
  err_pipe.write_end.close();
  in_pipe.read_end.close();

  std::optional<Clock::time_point> deadline;
  if (options.timeout) deadline = Clock::now() + *options.timeout;
  std::string_view input = options.stdin_data ? std::string_view(*options.stdin_data) : std::string_view{};
  PipePump pump(std::move(in_pipe.write_end), input, std::move(out_pipe.read_end), std::move(err_pipe.read_end),
                deadline, options.stop.get());
  switch (pump.run(result.stdout_text, result.stderr_text)) {
    case PipePump::End::drained:
      result.stdin_error = pump.input_error();
      wait_for_child(pid, result);
      break;
    case PipePump::End::deadline:
      result.timed_out = true;
      end_child(pid, options.term_grace, result);
      break;
    case PipePump::End::stopped:
      result.stopped = true;
      end_child(pid, options.term_grace, result);
      break;
  }
  return result;
}

}  // namespace vantrel::runtime
