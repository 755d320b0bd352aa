#pragma once
// The resource requests of the service client: the resource list, the effective (inherited)
// resources, and importing a local resource. Each throws the pipeline's AppError.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/client/api_client.hpp"
#include "types/resources/effective_resource.hpp"
#include "types/resources/enumerations.hpp"
#include "types/resources/resource.hpp"

namespace vantrel::services {

// Which resources to list; every part is optional. The caller owns it; the call only reads it.
struct ResourceFilter {
  std::optional<std::string> org_id;
  std::optional<std::string> project_id;  // wins over project_slug when both are set
  std::optional<std::string> project_slug;
  std::optional<std::vector<types::resources::ResourceType>> resource_types;
};

// The query string of the two listings, "" or "?…" (values form-encoded): organization_id, then
// project_id or else project_slug, then the types. The resource list takes one type only
// ("resource_type=skill"); the effective list takes them all, joined by "," in list order
// ("resource_types=agent,skill"; an empty list sends the key with an empty value).
enum class TypeFilterForm { single_type, type_list };
std::string resource_query(const ResourceFilter& filter, TypeFilterForm form);

// GET "/resources{query}". A filter of two or more types cannot be sent: the request then covers
// every type (and says so in the debug log), and the caller filters the answer itself.
std::vector<types::resources::Resource> list_resources(ApiClient& client, const ResourceFilter& filter);

// GET "/resources/effective{query}".
std::vector<types::resources::EffectiveResource> list_effective_resources(ApiClient& client,
                                                                          const ResourceFilter& filter);

// POST "/{org}/resources/import" with {"content", "import_level": "project", "name" and, when
// given, "project_external_id"}. The answer must be JSON; its content is not used.
void import_resources(ApiClient& client, std::string_view org, std::string_view name, std::string_view content,
                      const std::optional<std::string>& project_external_id = std::nullopt);

}  // namespace vantrel::services
