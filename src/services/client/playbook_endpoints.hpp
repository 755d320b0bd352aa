#pragma once
// The playbooks for a set of framework stacks, fetched at `code` start-up and by
// `init --workspace` to write the team's conventions for the agent.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "services/client/api_client.hpp"
#include "types/api/playbook.hpp"

namespace vantrel::services {

// GET "{base}/api/v1/{org}/playbooks/for_stacks?stacks%5B%5D=a&stacks%5B%5D=b" (one "stacks[]"
// pair per stack, form-encoded; no query without stacks). The answer is read from its bytes.
// Failures: a request that cannot be sent or read, and a 2xx answer that is not the envelope of a
// playbook list, are `Network` ("error decoding response body: …" for the latter; the body is not
// quoted); any other status goes through the client's error mapping.
std::vector<types::api::Playbook> get_playbooks_for_stacks(ApiClient& client, std::string_view org,
                                                           std::span<const std::string> stacks);

}  // namespace vantrel::services
