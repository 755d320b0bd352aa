#pragma once

// A JSON view of a parsed command line, so that tests can state expected records as data.
//
//   {"no_color":false,"plain":false,"debug":false,
//    "command":{"sessions":{"list":{"limit":25,"all_projects":false,"user":null,...}}}}
//
// The command nests by the words of its path; an absent optional is null; `resume` is null
// (absent), [] (given bare) or ["id"]. A ParseExit shows as {"exit":status,"stream":...,"text":...}.
//
// Each family's tests give the fields of its records in `<family>_json.cpp` beside them:
//
//   const bool registered = record_fields<SessionsList>([](const SessionsList& record) {
//     return Json{FIELD(limit), FIELD(json)};
//   });

#include <any>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <typeindex>

#include "commands/program/program.hpp"

namespace vantrel::testing {}

namespace vantrel::commands::testing {

// The program's test rig (tests/support, namespace vantrel::testing) answers to testing:: here
// too, so that a commands test names both alike whichever of them its unit declares first.
using namespace ::vantrel::testing;

using Json = nlohmann::ordered_json;

void register_fields(std::type_index type, std::function<Json(const std::any&)> fields);

template <typename Record>
bool record_fields(Json (*fields)(const Record&)) {
  register_fields(typeid(Record),
                  [fields](const std::any& record) { return fields(std::any_cast<const Record&>(record)); });
  return true;
}

// --- field values --------------------------------------------------------------------------------

template <typename T>
Json json_value(const T& plain) {
  return Json(plain);
}
template <typename T>
Json json_value(const std::optional<T>& optional) {
  return optional ? json_value(*optional) : Json(nullptr);
}
inline Json json_value(const std::optional<std::optional<std::string>>& resume) {
  if (!resume) return nullptr;
  return *resume ? Json::array({**resume}) : Json::array();
}

#define FIELD(name) \
  { #name, json_value(record.name) }

Json to_json(const ProgramLine& line);
Json to_json(const ProgramParse& parse);

}  // namespace vantrel::commands::testing
