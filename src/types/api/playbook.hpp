#pragma once
// The playbooks that the service delivers for the detected framework stacks, with their full
// conventions. `code` writes the conventions into the agent's conventions document and keeps them
// for checking the user's prompts; `init --workspace` writes the same document. Read from the
// answer's bytes, inside the response envelope (ApiResponse<std::vector<Playbook>>).

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "json/json.hpp"

namespace vantrel::types::api {

// One team standard and how a prompt that breaks it is treated.
struct PlaybookConvention {
  std::string id;        // the convention check answers with this id
  std::string category;  // with `key`, identifies the convention across playbooks
  std::string key;
  std::string value;  // the standard itself
  std::vector<std::string> anti_patterns;
  std::optional<std::string> rationale;
  std::optional<std::string> challenge_message;
  bool challenge_on_deviation = true;  // false: a breaking prompt is only logged
  std::optional<std::string> challenge_severity;
};

constexpr auto describe(json::Tag<PlaybookConvention>) {
  using R = PlaybookConvention;
  return json::record("PlaybookConvention", json::required("id", &R::id), json::required("category", &R::category),
                      json::required("key", &R::key), json::required("value", &R::value),
                      json::defaulted("anti_patterns", &R::anti_patterns), json::optional("rationale", &R::rationale),
                      json::optional("challenge_message", &R::challenge_message),
                      json::defaulted("challenge_on_deviation", &R::challenge_on_deviation, true),
                      json::optional("challenge_severity", &R::challenge_severity));
}

// How a prompt that breaks a convention is handled, in this order.
enum class ConventionMode {
  LogOnly,    // logged and let through
  Block,      // refused
  Challenge,  // let through with a convention notice added to the agent's context
};

// LogOnly when the convention does not challenge deviations; otherwise Block when its severity
// reads "error" once white space is trimmed and ASCII letters lower-cased, else Challenge (also
// without a severity).
ConventionMode convention_mode(const PlaybookConvention& convention);

struct Playbook {
  std::string id;
  std::string name;
  std::optional<std::string> display_name;
  std::optional<std::string> description;
  std::string owner_type;  // plain text; only "platform" is ever tested
  std::vector<std::string> framework_stacks;
  std::vector<PlaybookConvention> conventions;
};

constexpr auto describe(json::Tag<Playbook>) {
  using R = Playbook;
  return json::record("Playbook", json::required("id", &R::id), json::required("name", &R::name),
                      json::optional("display_name", &R::display_name), json::optional("description", &R::description),
                      json::required("owner_type", &R::owner_type),
                      json::defaulted("framework_stacks", &R::framework_stacks),
                      json::defaulted("conventions", &R::conventions));
}

// The platform's playbooks (owner_type exactly "platform") before all others, keeping the
// service's order within both groups; the order in which their conventions are merged.
std::vector<Playbook> platform_playbooks_first(std::vector<Playbook> playbooks);

// The conventions as the pretty JSON array that the convention-check prompt carries after
// "Team Conventions:": every key of every convention, in declared order.
std::string serialize_playbook_convention(std::span<const PlaybookConvention> conventions);

}  // namespace vantrel::types::api
