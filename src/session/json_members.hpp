#pragma once
// Small readers shared by the session's transcript and telemetry code.
//
//   if (const std::string* type = json_string_member(record, "type")) ...
//   total = saturating_add(total, usage);

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace vantrel::session {

// The string member `key` of `object`; none when `object` is no object or the member is absent
// or not a string. The pointer lives as long as `object`.
const std::string* json_string_member(const nlohmann::json& object, const char* key);

// a + b, held at the largest value instead of wrapping.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b);

}  // namespace vantrel::session
