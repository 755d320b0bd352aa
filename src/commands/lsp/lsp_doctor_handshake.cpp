// The "stdio handshake" check: the program's own language server started the way the agent's
// plug-in starts it, one `initialize` round trip, then `shutdown` and `exit`.

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <variant>

#include "commands/lsp/lsp_doctor.hpp"
#include "errors/app_error.hpp"
#include "lsp/documents/file_uri.hpp"
#include "lsp/protocol/framing.hpp"
#include "runtime/process.hpp"
#include "runtime/unique_fd.hpp"

// Runs a server command as a child process over two pipes and turns the conversation into one
// DoctorCheck. check_stdio_handshake drives it: it picks the command, makes a scratch directory,
// spawns the child there, writes a framed request, and has read_response collect bytes until
// parse_frame yields the matching answer. Unparsed bytes live in one string that the caller owns
// and read_response consumes from the front. A problem before the answer is a failure, while a
// poor exit after it is only a warning. HandshakeDir and ServerChild clean up in their
// destructors, so an early return leaves neither directory nor process behind.
extern char** environ;

namespace vantrel::commands::lsp_doctor {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kName = "stdio handshake";
// Only the size of one read, not a limit on messages: a 10000-byte answer takes at least three
// reads, joined in the caller's buffer.
constexpr std::size_t kReadChunk = 4096;

// Takes the number as an argument because posix_spawn returns its error instead of setting errno.
std::string errno_text(int error) {
  return std::error_code(error, std::generic_category()).message();
}

// A fresh ".tmpXXXXXX" directory in the system's temporary directory, removed with everything
// in it when dropped.
class HandshakeDir {
 public:
  static std::variant<HandshakeDir, std::string> make() {
    std::error_code error;
    const fs::path base = fs::temp_directory_path(error);
    if (error) return error.message();
    std::string pattern = (base / ".tmpXXXXXX").string();
    // mkdtemp replaces the six X's in place, so afterwards pattern holds the name of the directory
    // really created.
    if (::mkdtemp(pattern.data()) == nullptr) return errno_text(errno);
    return HandshakeDir(pattern);
  }
  // The source is left with an empty path, which the destructor skips. Otherwise the moved-from
  // object inside make() would delete the directory still in use.
  HandshakeDir(HandshakeDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  HandshakeDir& operator=(HandshakeDir&&) = delete;
  ~HandshakeDir() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  explicit HandshakeDir(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
};

// The server child: killed and reaped when dropped while it still runs.
class ServerChild {
 public:
  // Declaring the destructor leaves the class without an implicit move, which is why spawn_server
  // hands it out in a unique_ptr.
  ~ServerChild() { kill_and_wait(); }
  pid_t pid = -1;
  runtime::UniqueFd input;   // the child's standard input
  runtime::UniqueFd output;  // the child's standard output

  void kill_and_wait() {
    // The guard matters beyond repeated calls: kill with pid -1 would signal every process this
    // user may signal, and with 0 the whole process group.
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    // SIGKILL alone would leave a zombie; the wait is repeated when a signal interrupts it.
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    // Once reaped, the number may be reused by another process, so it is forgotten here and in
    // wait_exit.
    pid = -1;
  }

  // Waits up to `limit` for the child to end; its exit status, none when it did not exit in time
  // (or ended by a signal).
  std::optional<int> wait_exit(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (true) {
      int status = 0;
      // WNOHANG polls without blocking. The deadline is tested after this call, so even a limit of
      // zero looks at the child once.
      const pid_t ended = ::waitpid(pid, &status, WNOHANG);
      if (ended == pid) {
        pid = -1;
        if (WIFEXITED(status)) return WEXITSTATUS(status);
        return std::nullopt;
      }
      if (ended < 0 && errno != EINTR) return std::nullopt;
      if (Clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
};

// Starts the command with pipes for standard input and output, standard error discarded, in `cwd`.
std::variant<std::unique_ptr<ServerChild>, std::string> spawn_server(const std::vector<std::string>& command,
                                                                     const fs::path& cwd) {
  int to_child[2];
  int from_child[2];
  // Close-on-exec keeps the original pipe ends out of the child. If it inherited the write end of
  // its own input, it would never see end of file when the parent closes its copy.
  if (::pipe2(to_child, O_CLOEXEC) != 0) return errno_text(errno);
  runtime::UniqueFd to_read(to_child[0]);
  runtime::UniqueFd to_write(to_child[1]);
  if (::pipe2(from_child, O_CLOEXEC) != 0) return errno_text(errno);
  runtime::UniqueFd from_read(from_child[0]);
  runtime::UniqueFd from_write(from_child[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 clears close-on-exec on the new descriptor, so exactly these copies survive as the
  // child's standard input and output.
  posix_spawn_file_actions_adddup2(&actions, to_read.get(), 0);
  posix_spawn_file_actions_adddup2(&actions, from_write.get(), 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  // The child gets the default SIGPIPE back even where this process ignores it.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  // Without this flag posix_spawn ignores the signal set given above.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  std::vector<char*> argv;
  // The pointers borrow from command, which outlives the spawn call. The command must not be
  // empty, and its first word must be a path, since posix_spawn does not search PATH.
  for (const std::string& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  auto child = std::make_unique<ServerChild>();
  const int error = ::posix_spawn(&child->pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) {
    // After a failed spawn the pid's value is unspecified, so it is reset before the destructor
    // could signal it.
    child->pid = -1;
    return errno_text(error);
  }
  child->input = std::move(to_write);
  child->output = std::move(from_read);
  return child;
}

// Writes all of `data`; a closed reader is an error (EPIPE), never the process-wide SIGPIPE.
std::optional<std::string> write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t written = runtime::write_without_sigpipe(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno_text(errno);
    }
    // A pipe may accept only part of the data: with 100 of 150 bytes written, the loop goes on
    // with the last 50.
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return std::nullopt;
}

// A type of its own, so the caller can tell an expired deadline from the error text in the string
// alternative.
struct TimedOut {};
using ReadOutcome = std::variant<nlohmann::json, std::string, TimedOut>;

// The first message whose "id" is the non-negative integer `id`; other messages are dropped.
ReadOutcome read_response(int fd, std::string& buffer, std::uint64_t id, Clock::time_point deadline) {
  while (true) {
    // Parsing comes before polling because one read can bring several messages. If a notification
    // and the answer arrive together, the second pass finds the answer without waiting for more
    // input.
    Result<std::optional<std::pair<nlohmann::json, std::size_t>>> parsed = parse_frame(buffer);
    if (!parsed) return parsed.error().message();
    if (parsed.value()) {
      auto [message, used] = std::move(*parsed.value());
      // Removed before the id is looked at, so a message that does not match is gone as well.
      buffer.erase(0, used);
      // A non-negative integer parses as unsigned; a string "1" or a negative id is another message.
      if (message.is_object() && message.contains("id") && message["id"].is_number_unsigned() &&
          message["id"].get<std::uint64_t>() == id)
        return message;
      continue;
    }
    // Recomputed from a fixed deadline on each pass, so interruptions and unrelated messages do
    // not extend the wait. Under one millisecond rounds down to zero and counts as expired.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return TimedOut{};
    pollfd entry{fd, POLLIN, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return errno_text(errno);
    }
    if (ready == 0) return TimedOut{};
    char chunk[kReadChunk];
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno_text(errno);
    }
    // A hang-up also wakes poll, and read then returns zero.
    if (got == 0) return std::string("server closed stdout before responding");
    buffer.append(chunk, static_cast<std::size_t>(got));
  }
}

}  // namespace

std::string frame_message(const nlohmann::json& message) {
  return vantrel::lsp::frame_message(message.dump());
}

Result<std::optional<std::pair<nlohmann::json, std::size_t>>> parse_frame(std::string_view buffer) {
  vantrel::lsp::FrameReader reader;
  reader.append(buffer);
  Result<std::optional<std::string>> body = reader.next();
  if (!body) return body.error();
  if (!body.value()) return std::optional<std::pair<nlohmann::json, std::size_t>>{};
  nlohmann::json message = nlohmann::json::parse(*body.value(), nullptr, false);
  if (message.is_discarded()) return std::optional<std::pair<nlohmann::json, std::size_t>>{};
  // The used length is what the reader no longer holds: with a 60-byte frame and 15 bytes of the
  // next one, 75 - 15 gives 60.
  return std::optional(std::make_pair(std::move(message), buffer.size() - reader.pending()));
}

DoctorCheck check_stdio_handshake(const DoctorSeams& seams) {
  std::vector<std::string> command = seams.server_command;
  if (command.empty()) {
    Result<std::string> found = doctor_executable(seams);
    if (!found)
      return DoctorCheck::fail(kName, fmt::format("cannot resolve vantrel binary: {}", found.error().message()));
    const std::string executable = std::move(found).value();
    if (executable.empty()) return DoctorCheck::fail(kName, "cannot resolve vantrel binary: unknown path");
    command = {executable, "lsp", "start", "--stdio"};
  }
  auto made = HandshakeDir::make();
  if (auto* reason = std::get_if<std::string>(&made))
    return DoctorCheck::fail(kName, fmt::format("cannot create temp dir: {}", *reason));
  // Declared before the child, so it is destroyed after it: the server is dead and reaped before
  // its working directory is removed.
  const HandshakeDir& dir = std::get<HandshakeDir>(made);

  auto spawned = spawn_server(command, dir.path());
  if (auto* reason = std::get_if<std::string>(&spawned))
    return DoctorCheck::fail(kName, fmt::format("failed to spawn `vantrel lsp start --stdio`: {}", *reason),
                             std::string(kHandshakeRemediation));
  ServerChild& child = *std::get<std::unique_ptr<ServerChild>>(spawned);

  const std::string uri = vantrel::lsp::path_to_file_uri(dir.path()).value_or("");
  // A null processId gives the server no parent process to watch, and rootUri becomes null when
  // the directory has no URI form.
  nlohmann::json initialize = {{"jsonrpc", "2.0"},
                               {"id", 1},
                               {"method", "initialize"},
                               {"params",
                                {{"processId", nullptr},
                                 {"rootUri", uri.empty() ? nlohmann::json(nullptr) : nlohmann::json(uri)},
                                 {"capabilities", nlohmann::json::object()}}}};
  // Taken after the spawn returns; both the answer deadline and the reported milliseconds count
  // from here.
  const auto started = Clock::now();
  if (std::optional<std::string> failure = write_all(child.input.get(), frame_message(initialize))) {
    child.kill_and_wait();
    return DoctorCheck::fail(kName, fmt::format("failed to write initialize request: {}", *failure),
                             std::string(kHandshakeRemediation));
  }
  std::string buffer;
  ReadOutcome answer = read_response(child.output.get(), buffer, 1, started + seams.answer_limit);
  if (std::holds_alternative<TimedOut>(answer)) {
    child.kill_and_wait();
    return DoctorCheck::fail(kName, "no initialize response within 8s", std::string(kHandshakeRemediation));
  }
  if (auto* reason = std::get_if<std::string>(&answer)) {
    child.kill_and_wait();
    return DoctorCheck::fail(kName, fmt::format("error reading initialize response: {}", *reason),
                             std::string(kHandshakeRemediation));
  }
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
  const nlohmann::json& message = std::get<nlohmann::json>(answer);
  const nlohmann::json::json_pointer version_at("/result/serverInfo/version");
  // contains is false when any step of the pointer is missing, so a server that omits serverInfo
  // is reported as "?" and still passes.
  const std::string version = message.contains(version_at) && message[version_at].is_string()
                                  ? message[version_at].get<std::string>()
                                  : std::string("?");
  // Results of these two writes are not examined, nor is the shutdown answer read: the exit status
  // decides. By the protocol, exit after shutdown ends with 0, and without it with 1.
  write_all(child.input.get(), frame_message({{"jsonrpc", "2.0"}, {"id", 2}, {"method", "shutdown"}}));
  write_all(child.input.get(), frame_message({{"jsonrpc", "2.0"}, {"method", "exit"}}));
  child.input.close();
  const std::optional<int> status = child.wait_exit(seams.exit_limit);
  // An empty optional never equals 0, so a timeout or death by signal falls through to the warning
  // just like a non-zero status.
  if (status == 0)
    return DoctorCheck::pass(kName,
                             fmt::format("initialize answered in {}ms (server v{}), clean shutdown", elapsed, version));
  // Does nothing when wait_exit already reaped the child, for instance after status 1; a server
  // that outlasted exit_limit is killed here.
  child.kill_and_wait();
  return DoctorCheck::warn(
      kName,
      fmt::format("initialize answered in {}ms (server v{}) but shutdown did not exit cleanly", elapsed, version));
}

}  // namespace vantrel::commands::lsp_doctor
