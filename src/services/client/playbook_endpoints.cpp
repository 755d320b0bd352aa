#include "services/client/playbook_endpoints.hpp"

#include <fmt/format.h>

#include "services/client/api_url.hpp"
#include "services/client/http_status.hpp"
#include "services/client/response_decoding.hpp"
#include "text/debug_text.hpp"
#include "types/api/api_response.hpp"

namespace vantrel::services {
namespace {

// The 2xx body of a GET to `url`, else the mapped error.
std::string fetch_body(ApiClient& client, std::string url) {
  const ApiRequest request = client.authorize(client.request_to_url("GET", std::move(url)));
  const HttpResponse response = client.send(request);
  if (response.status < 200 || response.status > 299) throw client.handle_error_response(response);
  return response.body;
}

std::string subscriptions_url(const ApiClient& client, std::string_view org) {
  return fmt::format("{}/api/v1/{}/playbook_subscriptions", client.base_url(), encode_path_segment(org));
}

}  // namespace

using types::api::ApiResponse;
using types::api::Playbook;

types::api::PlaybookSubscriptionsResponse list_playbook_subscriptions(ApiClient& client, std::string_view org) {
  client.log("API", fmt::format("fetching playbook subscriptions for {}", org));
  return decode_response_bytes<types::api::PlaybookSubscriptionsResponse>(
      fetch_body(client, subscriptions_url(client, org)));
}

types::api::PlaybookSubscriptionResponse get_playbook_subscription(ApiClient& client, std::string_view org,
                                                                   std::string_view id) {
  client.log("API", fmt::format("fetching playbook subscription {} for {}", id, org));
  return decode_response_bytes<types::api::PlaybookSubscriptionResponse>(
      fetch_body(client, subscriptions_url(client, org) + "/" + encode_path_segment(id)));
}

std::vector<Playbook> get_playbooks_for_stacks(ApiClient& client, std::string_view org,
                                               std::span<const std::string> stacks) {
  std::string url = fmt::format("{}/api/v1/{}/playbooks/for_stacks", client.base_url(), encode_path_segment(org));
  client.log("API",
             fmt::format("fetching playbooks for stacks: org={} stacks={}", org, text::debug_string_list(stacks)));

  Query pairs;
  for (const std::string& stack : stacks) pairs.push_back({"stacks[]", stack});
  const std::string query = query_string(pairs);
  if (!query.empty()) url += "?" + query;

  const ApiRequest request = client.authorize(client.request_to_url("GET", std::move(url)));
  const HttpResponse response = client.send(request);
  if (response.status < 200 || response.status > 299) {
    client.log_error(fmt::format("playbook fetch failed: status={}", status_text(response.status)));
    throw client.handle_error_response(response);
  }

  auto answer = decode_response_bytes<ApiResponse<std::vector<Playbook>>>(response.body);
  client.log("API", fmt::format("fetched {} playbooks successfully", answer.data.size()));
  return std::move(answer.data);
}

std::vector<types::api::ResolvedConventionOverride> list_resolved_overrides(ApiClient& client, std::string_view org,
                                                                            std::string_view project_id) {
  std::string url = fmt::format("{}/api/v1/{}/convention_overrides", client.base_url(), encode_path_segment(org));
  client.log("API", fmt::format("fetching resolved overrides: org={} project={}", org, project_id));
  url += "?" + query_string({{"outcome", "overridden"},
                             {"project_id", std::string(project_id)},
                             {"limit", std::to_string(resolved_overrides_limit)}});

  const ApiRequest request = client.authorize(client.request_to_url("GET", std::move(url)));
  const HttpResponse response = client.send(request);
  if (response.status < 200 || response.status > 299) {
    client.log_error(fmt::format("resolved-overrides fetch failed: status={}", status_text(response.status)));
    throw client.handle_error_response(response);
  }

  auto answer = decode_response_bytes<ApiResponse<std::vector<types::api::ResolvedConventionOverride>>>(response.body);
  client.log("API", fmt::format("fetched {} resolved overrides", answer.data.size()));
  if (answer.data.size() >= resolved_overrides_limit) {
    client.log("API",
               fmt::format("resolved-overrides hit the {} cap; older decisions won't dedup", resolved_overrides_limit));
  }
  return std::move(answer.data);
}

}  // namespace vantrel::services
