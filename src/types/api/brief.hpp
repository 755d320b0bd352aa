#pragma once
// A brief: the prompt that the service keeps for one kind of non-interactive agent run (subagent
// summary, quality assessment, …), the `data` of the envelope answering
// GET "/briefs/current?type={brief type word}" (ApiResponse<Brief>).

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "json/json.hpp"
#include "types/resources/enumerations.hpp"

namespace vantrel::types::api {

// One stored version of a brief.
struct BriefVersionInfo {
  std::uint32_t version_number = 0;
  std::string content;  // the brief's text
  std::string content_hash;
  std::optional<nlohmann::json> parameters;
  std::string created_at;  // text as sent, not parsed
};

constexpr auto describe(json::Tag<BriefVersionInfo>) {
  using R = BriefVersionInfo;
  return json::record("BriefVersionInfo", json::required("version_number", &R::version_number),
                      json::required("content", &R::content), json::required("content_hash", &R::content_hash),
                      json::optional("parameters", &R::parameters), json::required("created_at", &R::created_at));
}

struct Brief {
  std::string id;
  std::string slug;  // named in the brief service's log lines
  std::string name;
  resources::BriefType brief_type = resources::BriefType::SubagentSummary;
  std::optional<BriefVersionInfo> version;
};

constexpr auto describe(json::Tag<Brief>) {
  using R = Brief;
  return json::record("Brief", json::required("id", &R::id), json::required("slug", &R::slug),
                      json::required("name", &R::name), json::required("brief_type", &R::brief_type),
                      json::optional("version", &R::version));
}

// The prompt text of the brief's current version; none when the brief has no version or the
// version's text is empty, and the brief service then uses its built-in prompt.
std::optional<std::string_view> brief_prompt(const Brief& brief);

}  // namespace vantrel::types::api
