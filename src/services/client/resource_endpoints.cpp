#include "services/client/resource_endpoints.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "services/client/api_url.hpp"
#include "types/api/api_response.hpp"

namespace vantrel::services {
namespace {

using types::api::ApiResponse;
using types::resources::ResourceType;

// "resource_types=agent,skill": the words need no encoding, and the commas stay literal.
std::string type_list_pair(const std::vector<ResourceType>& types) {
  std::string pair = "resource_types=";
  for (std::size_t i = 0; i < types.size(); ++i) {
    if (i > 0) pair += ',';
    pair += form_encode(json::word_of(types[i]));
  }
  return pair;
}

}  // namespace

std::string resource_query(const ResourceFilter& filter, TypeFilterForm form) {
  Query pairs = {{"organization_id", filter.org_id}};
  if (filter.project_id) {
    pairs.push_back({"project_id", filter.project_id});
  } else {
    pairs.push_back({"project_slug", filter.project_slug});
  }
  std::string query = query_string(pairs);

  std::string type_pair;
  if (filter.resource_types && form == TypeFilterForm::type_list) {
    type_pair = type_list_pair(*filter.resource_types);
  } else if (filter.resource_types && filter.resource_types->size() == 1) {
    type_pair = query_string({{"resource_type", std::string(json::word_of(filter.resource_types->front()))}});
  }
  if (!type_pair.empty()) query += (query.empty() ? "" : "&") + type_pair;
  return query.empty() ? "" : "?" + query;
}

std::vector<types::resources::Resource> list_resources(ApiClient& client, const ResourceFilter& filter) {
  if (filter.resource_types && filter.resource_types->size() > 1) {
    client.log("API", fmt::format("list_resources: multi-type filter not supported by API, ignoring "
                                  "resource_types={} (only single type supported)",
                                  types::resources::debug_list(*filter.resource_types)));
  }
  const std::string path = "/resources" + resource_query(filter, TypeFilterForm::single_type);
  return client.get<ApiResponse<std::vector<types::resources::Resource>>>(path).data;
}

std::vector<types::resources::EffectiveResource> list_effective_resources(ApiClient& client,
                                                                          const ResourceFilter& filter) {
  const std::string path = "/resources/effective" + resource_query(filter, TypeFilterForm::type_list);
  return client.get<ApiResponse<std::vector<types::resources::EffectiveResource>>>(path).data;
}

void import_resources(ApiClient& client, std::string_view org, std::string_view name, std::string_view content,
                      const std::optional<std::string>& project_external_id) {
  nlohmann::json body = {{"name", name}, {"content", content}, {"import_level", "project"}};
  if (project_external_id) body["project_external_id"] = *project_external_id;
  client.post<nlohmann::json>(api_path({org, "resources", "import"}), json::write_compact(body));
}

}  // namespace vantrel::services
