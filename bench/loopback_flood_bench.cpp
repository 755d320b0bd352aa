// The user's round trip to a loopback server of the program (the server component of the hook
// endpoint, the telemetry receiver and the gateway) while another local user floods it: four
// processes running as uid 65534 connect, send a request and close in a loop for the whole run,
// together `rate` connections a second (0: as fast as they can).
// The user's client makes one exchange every 10 ms on a new connection, as the hook command
// does. Prints the round trip's p50, p99 and maximum, the strangers' connections, and how many
// of their requests a handler saw (the aim: p99 at most 50 ms, and none seen). Needs root (to
// act as the second user); skips otherwise.
//
//   loopback_flood_bench [seconds] [rate]

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "runtime/http_server.hpp"
#include "runtime/runtime.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kFlooders = 4;
const char kRequest[] = "POST /hook HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

double seconds_now() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// A flooding process (system calls only: it is forked): waits for the port on `start`, then
// connects, sends and closes until `seconds` have passed, `rate` times a second (0: without a
// pause); writes its count to `result`.
[[noreturn]] void flood(int start, int result, int seconds, double rate) {
  if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
  std::uint16_t port = 0;
  if (::read(start, &port, sizeof port) != sizeof port) ::_exit(4);
  const sockaddr_in address = loopback(port);
  const double begin = seconds_now();
  const double end = begin + seconds;
  std::uint64_t count = 0;
  while (seconds_now() < end) {
    if (rate > 0) {
      const double due = begin + static_cast<double>(count) / rate;
      const double wait = due - seconds_now();
      if (wait > 0) {
        const timespec pause{static_cast<time_t>(wait),
                             static_cast<long>((wait - static_cast<double>(static_cast<time_t>(wait))) * 1e9)};
        ::nanosleep(&pause, nullptr);
      }
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) continue;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      ::write(fd, kRequest, sizeof kRequest - 1);
      ++count;
    }
    ::close(fd);
  }
  ::write(result, &count, sizeof count);
  ::_exit(0);
}

// One exchange on a new connection; milliseconds, or a negative number when it failed.
double round_trip(std::uint16_t port) {
  const auto start = Clock::now();
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const sockaddr_in address = loopback(port);
  timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string answer;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
      ::write(fd, kRequest, sizeof kRequest - 1) == static_cast<ssize_t>(sizeof kRequest - 1)) {
    char buffer[1024];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;)
      answer.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  if (!answer.starts_with("HTTP/1.1 200")) return -1;
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(share * static_cast<double>(values.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  const double rate = argc > 2 ? std::max(0.0, std::atof(argv[2])) : 250;
  if (::geteuid() != 0) {
    std::printf("loopback flood bench: skipped (needs root to act as a second user)\n");
    return 0;
  }
  // The flooders are forked before any thread starts.
  int start[2];
  int result[2];
  if (::pipe(start) != 0 || ::pipe(result) != 0) return 1;
  std::vector<pid_t> flooders;
  for (int i = 0; i < kFlooders; ++i) {
    const pid_t pid = ::fork();
    if (pid == 0) flood(start[0], result[1], seconds, rate / kFlooders);
    flooders.push_back(pid);
  }

  vantrel::runtime::Runtime runtime;
  vantrel::runtime::HttpServer server(runtime);
  std::atomic<std::uint64_t> handled{0};
  server.route("POST", "/hook",
               [&](const vantrel::runtime::HttpRequest&) -> vantrel::runtime::Task<vantrel::runtime::HttpResponse> {
                 ++handled;
                 co_return vantrel::runtime::HttpResponse::json(200, "{}");
               });
  server.start();
  const std::uint16_t port = server.port();
  for (int i = 0; i < kFlooders; ++i) ::write(start[1], &port, sizeof port);

  std::vector<double> trips;
  int failures = 0;
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < end) {
    const double trip = round_trip(port);
    if (trip < 0) {
      ++failures;
    } else {
      trips.push_back(trip);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::uint64_t strangers = 0;
  for (pid_t pid : flooders) {
    std::uint64_t count = 0;
    if (::read(result[0], &count, sizeof count) == sizeof count) strangers += count;
    ::waitpid(pid, nullptr, 0);
  }
  server.stop();
  const std::uint64_t stranger_requests_seen = handled - trips.size();
  const double p99 = percentile(trips, 0.99);
  std::printf("loopback flood bench: %d s, %llu connections of uid 65534 (%d processes, %s); %zu own round trips\n",
              seconds, static_cast<unsigned long long>(strangers), kFlooders,
              rate > 0 ? (std::to_string(static_cast<long>(rate)) + " a second").c_str() : "unpaced", trips.size());
  std::printf("  own round trip: p50 %.3f ms, p99 %.3f ms, max %.3f ms; %d failed\n", percentile(trips, 0.5), p99,
              percentile(trips, 1.0), failures);
  std::printf("  stranger requests that reached the handler: %llu\n",
              static_cast<unsigned long long>(stranger_requests_seen));
  std::printf("  aim (p99 at most 50 ms, no stranger request served, none of ours failed): %s\n",
              p99 <= 50 && stranger_requests_seen == 0 && failures == 0 ? "met" : "not met");
  return 0;
}
