// A registrant for the instance-registry tests: registers itself, says so on standard output,
// and stays alive (and registered) until its standard input closes.
//
//   registry_test_helper <dir> <registry key> <entry key> <payload JSON>

#include <unistd.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "services/instances/instance_registry.hpp"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s <dir> <registry key> <entry key> <payload JSON>\n", argv[0]);
    return 2;
  }
  using vantrel::services::InstanceRegistry;
  vantrel::Result<InstanceRegistry> registry = InstanceRegistry::open(argv[1], argv[2]);
  vantrel::Result<void> registered =
      registry ? registry.value().register_instance(argv[3], nlohmann::json::parse(argv[4])) : registry.error();
  if (!registered) {
    std::printf("failed: %s\n", registered.error().message().c_str());
    return 1;
  }
  std::printf("registered\n");
  std::fflush(stdout);
  char byte;
  while (::read(0, &byte, 1) > 0) {
  }
  return 0;
}
