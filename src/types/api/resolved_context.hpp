#pragma once
// The resolution cache file "resolved-{key}.json": the organisation and project that a
// repository resolved to, kept so that `code` and the tool server can go on while the service
// cannot be reached. Written pretty, every key present (an absent project id as null).

#include <cstdint>
#include <optional>
#include <string>

#include "json/json.hpp"

namespace vantrel::types::api {

struct ResolvedContext {
  std::string org_id;
  std::string org_name;
  std::string org_slug;
  std::optional<std::string> project_id;
  std::string project_slug;
  // When the file was written, seconds since the Unix epoch; a file without it is stale.
  std::optional<std::uint64_t> cached_at;
};

// The array form must hold the first five values (the project id may be null there).
constexpr auto describe(json::Tag<ResolvedContext>) {
  using R = ResolvedContext;
  return json::record("ResolvedContext", json::required("org_id", &R::org_id), json::required("org_name", &R::org_name),
                      json::required("org_slug", &R::org_slug),
                      json::optional("project_id", &R::project_id).element_required(),
                      json::required("project_slug", &R::project_slug), json::optional("cached_at", &R::cached_at));
}

}  // namespace vantrel::types::api
