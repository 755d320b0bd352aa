/*
 * Gives lookups and sums a defined result for odd input instead of an error.
 */
#include "session/json_members.hpp"

#include <limits>

namespace vantrel::session {

const std::string* json_string_member(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return nullptr;
  return found->get_ptr<const std::string*>();
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  // Compared by subtraction, which cannot wrap, whereas a + b could.
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace vantrel::session
