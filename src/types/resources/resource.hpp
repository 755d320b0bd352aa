#pragma once
// A team resource of the organisation or project (the definition of an agent, skill, command,
// tool, workflow, rule or playbook) as GET "/resources" lists it, inside the response envelope
// (ApiResponse<std::vector<Resource>>). Read by the resource synchronisation of `code`, the
// platform-name check of `resources import` and the discovery of local resources.

#include <cstdint>
#include <optional>
#include <string>

#include "json/json.hpp"
#include "types/resources/resource_identity.hpp"

namespace vantrel::types::resources {

struct Resource : ResourceIdentity {
  std::optional<std::string> content;  // the resource's own text
  std::optional<std::string> base_override;
  std::optional<std::string> version_hash;
  std::optional<std::uint32_t> version_number;
};

constexpr auto describe(json::Tag<Resource>) {
  using R = Resource;
  return resource_record<R>(
      "Resource", json::optional("content", &R::content), json::optional("base_override", &R::base_override),
      json::optional("version_hash", &R::version_hash), json::optional("version_number", &R::version_number));
}

}  // namespace vantrel::types::resources
