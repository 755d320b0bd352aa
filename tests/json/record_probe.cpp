// record_probe <Record> [--bytes] [--pretty]: reads standard input as one record and prints it
// as JSON (compact unless --pretty), or prints the reading's error line and exits with 1.
// A test tool: it lets shell cases run the reader on exact inputs.

#include <cstdio>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "json/json.hpp"
#include "types/api/api_error.hpp"
#include "types/api/api_response.hpp"
#include "types/resources/enumerations.hpp"

namespace {

using namespace vantrel;

// Options shared by the probes. With both left off, the input is read as text and printed
// compactly.
struct Settings {
  bool bytes = false;
  bool pretty = false;
};

// The signature does not depend on T, which lets probes for unrelated types share one table. The
// result is used as the exit code.
template <class T>
int probe(const std::string& input, Settings settings) {
  json::ReadResult<T> result = settings.bytes ? json::read_bytes<T>(input) : json::read_text<T>(input);
  if (!result) {
    // The error goes to standard output, as a record would, so a shell case can compare one stream
    // and tell the outcomes apart by exit code.
    std::cout << result.error().to_string() << '\n';
    return 1;
  }
  std::cout << (settings.pretty ? json::write_pretty(*result) : json::write_compact(*result)) << '\n';
  return 0;
}

using Probe = std::function<int(const std::string&, Settings)>;

const std::map<std::string, Probe>& probes() {
  using types::api::ApiResponse;
  namespace resources = types::resources;
  // Built on the first call and kept until exit. main compares an iterator from one call with
  // end() from another, which is valid only because both refer to this one map.
  static const std::map<std::string, Probe> table = {
      {"ApiResponse<strings>", probe<ApiResponse<std::vector<std::string>>>},
      {"ApiResponse<value>", probe<ApiResponse<nlohmann::json>>},
      {"ApiError", probe<types::api::ApiError>},
      {"strings", probe<std::vector<std::string>>},
      {"value", probe<nlohmann::json>},
      {"DateTime", probe<json::DateTime>},
      {"StringOrFloat", probe<json::StringOrFloat>},
      {"u32", probe<std::uint32_t>},
      {"u64", probe<std::uint64_t>},
      {"i64", probe<std::int64_t>},
      {"f64", probe<double>},
      {"OwnerType", probe<resources::OwnerType>},
      {"ResourceStatus", probe<resources::ResourceStatus>},
      {"ResourceType", probe<resources::ResourceType>},
      {"OwnershipMode", probe<resources::OwnershipMode>},
      {"BriefType", probe<resources::BriefType>},
  };
  return table;
}

// The names come from the table, so a new entry is listed without a change here. The code 2 keeps
// a wrong call apart from a failed reading.
int usage() {
  std::cerr << "usage: record_probe <Record> [--bytes] [--pretty]\nrecords:";
  for (const auto& [name, probe] : probes()) std::cerr << ' ' << name;
  std::cerr << '\n';
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  auto found = probes().find(argv[1]);
  if (found == probes().end()) return usage();
  Settings settings;
  for (int i = 2; i < argc; ++i) {
    std::string option = argv[i];
    if (option == "--bytes") {
      settings.bytes = true;
    } else if (option == "--pretty") {
      settings.pretty = true;
    } else {
      return usage();
    }
  }
  // Stream buffer iterators keep spaces and newlines, which formatted input would skip and which
  // error positions count. The extra parentheses stop the line from being parsed as a function
  // declaration.
  std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  return found->second(input, settings);
}
