// A registrant for the instance-registry tests: registers itself, says so on standard output,
// and stays alive (and registered) until its standard input closes.
//
//   registry_test_helper <dir> <registry key> <entry key> <payload JSON> [--on-cue <pause ms>]
//
// With --on-cue it registers once for each line on standard input, so that a test can release
// many registrants at once, round after round: an empty line registers in <dir>, any other line
// in the directory it names. It answers each line with "registered" or "failed: <why>", and
// waits for a held lock in pauses of the given length (the same five seconds in all): more
// attempts in the same time make a harder test of the lock, not an easier one.

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "services/instances/instance_registry.hpp"

namespace {

// One registration; prints its outcome and tells whether it succeeded.
bool register_once(const std::string& dir, const char* registry_key, const char* entry_key, const char* payload,
                   const vantrel::services::LockWaiting& waiting) {
  using vantrel::services::InstanceRegistry;
  vantrel::Result<InstanceRegistry> registry = InstanceRegistry::open(dir, registry_key, waiting);
  vantrel::Result<void> registered =
      registry ? registry.value().register_instance(entry_key, nlohmann::json::parse(payload)) : registry.error();
  if (registered) {
    std::printf("registered\n");
  } else {
    std::printf("failed: %s\n", registered.error().message().c_str());
  }
  std::fflush(stdout);
  return static_cast<bool>(registered);
}

// A line of standard input without its line feed; none at its end.
std::optional<std::string> read_line() {
  std::string line;
  char byte;
  for (;;) {
    ssize_t got = ::read(0, &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got != 1) return line.empty() ? std::nullopt : std::optional<std::string>(line);
    if (byte == '\n') return line;
    line.push_back(byte);
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool on_cue = argc == 7 && std::string_view(argv[5]) == "--on-cue";
  if (argc != 5 && !on_cue) {
    std::fprintf(stderr, "usage: %s <dir> <registry key> <entry key> <payload JSON> [--on-cue <pause ms>]\n", argv[0]);
    return 2;
  }
  vantrel::services::LockWaiting waiting;
  if (!on_cue) {
    if (!register_once(argv[1], argv[2], argv[3], argv[4], waiting)) return 1;
    char byte;
    while (::read(0, &byte, 1) > 0) {
    }
    return 0;
  }
  waiting.pause = std::chrono::milliseconds(std::stoi(argv[6]));
  waiting.attempts = static_cast<int>(std::chrono::milliseconds(5000) / waiting.pause);
  while (std::optional<std::string> cue = read_line()) {
    register_once(cue->empty() ? std::string(argv[1]) : *cue, argv[2], argv[3], argv[4], waiting);
  }
  return 0;
}
