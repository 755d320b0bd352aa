// Test tool: parses its arguments as `vantrel` would and prints the outcome as one JSON line,
// e.g. `parse_dump sessions list -n 5`. Exits 0 whatever the outcome; the JSON carries the status.

#include <iostream>
#include <string>
#include <vector>

#include "record_json.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv, argv + argc);
  arguments.front() = "vantrel";
  std::cout << vantrel::commands::testing::to_json(vantrel::commands::parse_program(arguments)).dump() << "\n";
  return 0;
}
