/*
 * Builds debug text for resource types: debug_list puts what debug_name returns for each element
 * between brackets, so an empty span gives "[]".
 */
#include "types/resources/enumerations.hpp"

namespace vantrel::types::resources {

std::string_view debug_name(ResourceType type) {
  switch (type) {
    case ResourceType::Agent:
      return "Agent";
    case ResourceType::Skill:
      return "Skill";
    case ResourceType::Command:
      return "Command";
    case ResourceType::Tool:
      return "Tool";
    case ResourceType::Workflow:
      return "Workflow";
    case ResourceType::Rule:
      return "Rule";
    case ResourceType::Playbook:
      return "Playbook";
  }
  // Reached only by a value outside the enumerators, such as a cast integer, since each one
  // returns above.
  return "Unknown";
}

std::string debug_list(std::span<const ResourceType> types) {
  std::string text = "[";
  for (std::size_t i = 0; i < types.size(); ++i) {
    if (i > 0) text += ", ";
    text += debug_name(types[i]);
  }
  return text + "]";
}

}  // namespace vantrel::types::resources
