// A registrant for the instance-registry tests: registers itself, says so on standard output,
// and stays alive (and registered) until its standard input closes.
//
//   registry_test_helper <dir> <registry key> <entry key> <payload JSON> [--on-cue <pause ms>]
//
// With --on-cue it first waits for a line on standard input, so that a test can release many
// registrants at once, and waits for a held lock in pauses of the given length (the same five
// seconds in all): more attempts in the same time make a harder test of the lock, not an easier one.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "services/instances/instance_registry.hpp"

int main(int argc, char** argv) {
  bool on_cue = argc == 7 && std::string_view(argv[5]) == "--on-cue";
  if (argc != 5 && !on_cue) {
    std::fprintf(stderr, "usage: %s <dir> <registry key> <entry key> <payload JSON> [--on-cue <pause ms>]\n", argv[0]);
    return 2;
  }
  vantrel::services::LockWaiting waiting;
  char byte;
  if (on_cue) {
    waiting.pause = std::chrono::milliseconds(std::stoi(argv[6]));
    waiting.attempts = static_cast<int>(std::chrono::milliseconds(5000) / waiting.pause);
    while (::read(0, &byte, 1) == 1 && byte != '\n') {
    }
  }
  using vantrel::services::InstanceRegistry;
  vantrel::Result<InstanceRegistry> registry = InstanceRegistry::open(argv[1], argv[2], waiting);
  vantrel::Result<void> registered =
      registry ? registry.value().register_instance(argv[3], nlohmann::json::parse(argv[4])) : registry.error();
  if (!registered) {
    std::printf("failed: %s\n", registered.error().message().c_str());
    return 1;
  }
  std::printf("registered\n");
  std::fflush(stdout);
  while (::read(0, &byte, 1) > 0) {
  }
  return 0;
}
