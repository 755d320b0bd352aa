#pragma once
// A second local user for the tests at the real boundary of the loopback servers: a forked child
// that runs as uid and gid 65534 ("nobody"). Needs root. The child may make system calls only
// (the test process has threads).
//
//   if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
//   int status = testing::run_as_second_user([&] { ...; return answered ? 1 : 0; });

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>

namespace vantrel::testing {

inline constexpr uid_t kSecondUser = 65534;
// The exit status of a child that could not become the second user.
inline constexpr int kNotSecondUser = 250;

// Runs `body` in a child as the second user; the child's exit status (body's result, 0 to 255),
// or -1 when it did not exit normally.
template <typename Body>
int run_as_second_user(Body body) {
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(kSecondUser) != 0 || ::setuid(kSecondUser) != 0) {
      ::_exit(kNotSecondUser);
    }
    ::_exit(body());
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// A socket connected to 127.0.0.1:`port`, or -1.
inline int connect_loopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Whether a byte arrives on `fd` within `seconds`.
inline bool answered_within(int fd, int seconds) {
  timeval limit{seconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  char byte;
  return ::read(fd, &byte, 1) > 0;
}

}  // namespace vantrel::testing
