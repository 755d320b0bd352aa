#pragma once
// Shared pieces of the runtime-directory, sidecar and registry tests: child processes that stay
// alive while a test needs them, a pid that is certainly dead, and small file helpers.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/files.hpp"
#include "support/scoped_cwd.hpp"

extern char** environ;

namespace vantrel::services::runtime_testing {

namespace fs = std::filesystem;

inline void write_text(const fs::path& path, std::string_view content, mode_t mode = 0600) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  fs::permissions(path, static_cast<fs::perms>(mode));
}

using vantrel::testing::file_mode;
using vantrel::testing::read_file;
using vantrel::testing::ScopedCwd;

// A program running as a child with its standard input and output on pipes. It ends when the
// test closes its input (finish) or, at the latest, when the object is destroyed (SIGKILL).
class ChildProcess {
 public:
  explicit ChildProcess(const std::vector<std::string>& argv) {
    int to_child[2];
    int from_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    int error = ::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(to_child[0]);
    ::close(from_child[1]);
    input_ = to_child[1];
    output_ = from_child[0];
    if (error != 0) throw std::runtime_error("cannot start " + argv[0]);
  }
  ~ChildProcess() {
    if (pid_ > 0) ::kill(pid_, SIGKILL);
    finish();
    if (output_ >= 0) ::close(output_);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  std::uint32_t pid() const { return static_cast<std::uint32_t>(pid_); }

  // One line of the child's output without its line feed; empty when it ends or stays silent
  // for `silence_ms` (ten seconds unless the caller knows its children are slow).
  std::string read_line(int silence_ms = 10'000) {
    std::string line;
    char c = 0;
    for (;;) {
      pollfd entry{output_, POLLIN, 0};
      if (::poll(&entry, 1, silence_ms) <= 0 || ::read(output_, &c, 1) != 1 || c == '\n') return line;
      line.push_back(c);
    }
  }

  // Writes to the child's standard input.
  void send(std::string_view text) {
    while (!text.empty()) {
      ssize_t written = ::write(input_, text.data(), text.size());
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) throw std::runtime_error("cannot write to the child");
      text.remove_prefix(static_cast<std::size_t>(written));
    }
  }

  // Closes the child's input and waits for it to end.
  void finish() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
    if (pid_ > 0) {
      int status = 0;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      pid_ = -1;
    }
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
};

// The pid of a child that has ended and been reaped: no process has it (until the kernel hands
// it out again, which takes a full turn of the pid space).
inline std::uint32_t reaped_pid() {
  ChildProcess child({"/bin/true"});
  std::uint32_t pid = child.pid();
  child.finish();
  return pid;
}

}  // namespace vantrel::services::runtime_testing
