/*
 * Turns the outcome of a parse into JSON. Views are registered by record type, and an accepted
 * line looks up the one for its record and nests the result under the words of its path. A
 * refusal, help or version text needs no view. Registration must come before the first conversion
 * of that record type.
 */
#include "record_json.hpp"

#include <map>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

namespace vantrel::testing {}

namespace vantrel::commands::testing {

// The program's test rig (tests/support, namespace vantrel::testing) answers to testing:: here
// too, so that a test names both alike whichever of them its unit declares first.
using namespace ::vantrel::testing;
namespace {

// Built on first use, because registrations run during static initialisation, whose order across
// source files is not fixed.
std::map<std::type_index, std::function<Json(const std::any&)>>& registry() {
  static std::map<std::type_index, std::function<Json(const std::any&)>> fields;
  return fields;
}

Json fields_of(const Invocation& invocation) {
  const auto found = registry().find(invocation.record.type());
  if (found == registry().end()) {
    throw std::logic_error("no JSON view for the record of '" + invocation.path +
                           "': register it in its family's tests");
  }
  return found->second(invocation.record);
}

// {"sessions":{"list":fields}} for the path "sessions list".
Json nested(const std::string& path, Json fields) {
  std::vector<std::string> words;
  std::istringstream in(path);
  for (std::string word; in >> word;) words.push_back(word);
  // Wraps from the last word outwards, so the first word ends up outermost.
  for (auto word = words.rbegin(); word != words.rend(); ++word) fields = Json{{*word, std::move(fields)}};
  return fields;
}

}  // namespace

void register_fields(std::type_index type, std::function<Json(const std::any&)> fields) {
  registry()[type] = std::move(fields);
}

Json to_json(const ProgramLine& line) {
  const Invocation& invocation = line.invocation;
  // With an empty path fields_of is not called, so the bare program needs no registered view.
  return Json{{"no_color", line.flags.no_color},
              {"plain", line.flags.plain},
              {"debug", line.flags.debug},
              {"command", invocation.path.empty() ? Json(nullptr) : nested(invocation.path, fields_of(invocation))}};
}

Json to_json(const ProgramParse& parse) {
  if (const ProgramLine* line = std::get_if<ProgramLine>(&parse)) return to_json(*line);
  const cli::ParseExit& exit = std::get<cli::ParseExit>(parse);
  return Json{{"exit", exit.status}, {"stream", exit.to_stderr ? "stderr" : "stdout"}, {"text", exit.text}};
}

}  // namespace vantrel::commands::testing
