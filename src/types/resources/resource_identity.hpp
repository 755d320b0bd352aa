#pragma once
// What a team resource is, whether listed plainly (Resource) or in its effective form after
// inheritance (EffectiveResource): the fields both records carry. Each record lists its own fields
// between the leading and the trailing ones.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "json/json.hpp"
#include "types/resources/enumerations.hpp"

namespace vantrel::types::resources {

struct ResourceIdentity {
  std::string id;
  std::string name;
  std::string slug;  // becomes a file name: pass it through config::safe_path_component first
  ResourceType resource_type = ResourceType::Agent;
  OwnerType owner_type = OwnerType::Platform;
  OwnershipMode ownership_mode = OwnershipMode::Inherit;
  ResourceStatus status = ResourceStatus::Draft;
  std::string category;
  std::optional<std::string> description;
  std::optional<std::string> display_name;
  std::vector<std::string> tags;
  nlohmann::json frontmatter;  // any JSON value, null when absent
  std::optional<json::DateTime> created_at;
  // A resource without it takes no part in the synchronisation's comparison of change times.
  std::optional<json::DateTime> updated_at;
};

// The eight required fields that open both records (R derives from ResourceIdentity).
template <class R>
constexpr auto resource_leading_fields() {
  return std::make_tuple(json::required<R, std::string>("id", &R::id), json::required<R, std::string>("name", &R::name),
                         json::required<R, std::string>("slug", &R::slug),
                         json::required<R, ResourceType>("resource_type", &R::resource_type),
                         json::required<R, OwnerType>("owner_type", &R::owner_type),
                         json::required<R, OwnershipMode>("ownership_mode", &R::ownership_mode),
                         json::required<R, ResourceStatus>("status", &R::status),
                         json::required<R, std::string>("category", &R::category));
}

// The six fields that close both records.
template <class R>
constexpr auto resource_trailing_fields() {
  using Text = std::optional<std::string>;
  using Time = std::optional<json::DateTime>;
  return std::make_tuple(json::optional<R, Text>("description", &R::description),
                         json::optional<R, Text>("display_name", &R::display_name),
                         json::defaulted<R, std::vector<std::string>>("tags", &R::tags),
                         json::defaulted<R, nlohmann::json>("frontmatter", &R::frontmatter),
                         json::optional<R, Time>("created_at", &R::created_at),
                         json::optional<R, Time>("updated_at", &R::updated_at));
}

// The record `name` of R: the leading fields, R's own, then the trailing ones.
template <class R, class... Own>
constexpr auto resource_record(std::string_view name, Own... own) {
  return std::apply(
      [name](auto... fields) { return json::record(name, fields...); },
      std::tuple_cat(resource_leading_fields<R>(), std::make_tuple(own...), resource_trailing_fields<R>()));
}

}  // namespace vantrel::types::resources
