#pragma once
// The closed sets of words that the service uses in its resource and brief records. Each reads
// from its word as a JSON string or from {"word": null}, matched exactly, and is written as its
// word; json::word_of gives the word (its text in messages, keys and query strings) and
// json::enumerator_of finds the enumerator of a word.

#include <span>
#include <string>
#include <string_view>

#include "json/json.hpp"

namespace vantrel::types::resources {

// The tier that owns a resource or a link of its inheritance chain, most general first.
enum class OwnerType { Platform, Organization, Project };

constexpr auto describe(json::Tag<OwnerType>) {
  return json::enumeration(json::word(OwnerType::Platform, "platform"),
                           json::word(OwnerType::Organization, "organization"),
                           json::word(OwnerType::Project, "project"));
}

// A resource's publication state.
enum class ResourceStatus { Draft, Published, Deprecated };

constexpr auto describe(json::Tag<ResourceStatus>) {
  return json::enumeration(json::word(ResourceStatus::Draft, "draft"),
                           json::word(ResourceStatus::Published, "published"),
                           json::word(ResourceStatus::Deprecated, "deprecated"));
}

// The kind of a team resource synchronised into the agent's directories.
enum class ResourceType { Agent, Skill, Command, Tool, Workflow, Rule, Playbook };

constexpr auto describe(json::Tag<ResourceType>) {
  return json::enumeration(json::word(ResourceType::Agent, "agent"), json::word(ResourceType::Skill, "skill"),
                           json::word(ResourceType::Command, "command"), json::word(ResourceType::Tool, "tool"),
                           json::word(ResourceType::Workflow, "workflow"), json::word(ResourceType::Rule, "rule"),
                           json::word(ResourceType::Playbook, "playbook"));
}

// How a resource stands to the resource of the tier above it.
enum class OwnershipMode { Inherit, Forked, Standalone };

constexpr auto describe(json::Tag<OwnershipMode>) {
  return json::enumeration(json::word(OwnershipMode::Inherit, "inherit"), json::word(OwnershipMode::Forked, "forked"),
                           json::word(OwnershipMode::Standalone, "standalone"));
}

// The kind of a brief, the prompt text that a running session's brief service asks for.
enum class BriefType { SubagentSummary, QualityAssessment, SessionAnalysis, ErrorDetection, ImprovementSuggestion };

constexpr auto describe(json::Tag<BriefType>) {
  return json::enumeration(json::word(BriefType::SubagentSummary, "subagent_summary"),
                           json::word(BriefType::QualityAssessment, "quality_assessment"),
                           json::word(BriefType::SessionAnalysis, "session_analysis"),
                           json::word(BriefType::ErrorDetection, "error_detection"),
                           json::word(BriefType::ImprovementSuggestion, "improvement_suggestion"));
}

// The display text of a brief or resource type: its JSON word ("error_detection", "workflow").
inline std::string_view to_string(BriefType type) {
  return json::word_of(type);
}
inline std::string_view to_string(ResourceType type) {
  return json::word_of(type);
}

// The debug text of a resource type: the enumerator's name ("Workflow").
std::string_view debug_name(ResourceType type);
// A list of resource types as their debug names in brackets: "[Agent, Skill]".
std::string debug_list(std::span<const ResourceType> types);

}  // namespace vantrel::types::resources
