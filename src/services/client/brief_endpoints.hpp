#pragma once
// The service's briefs: the current prompt of one kind of non-interactive agent run.
//
//   types::api::Brief brief = get_active_brief(client, types::resources::BriefType::SubagentSummary);

#include "services/client/api_client.hpp"
#include "types/api/brief.hpp"
#include "types/resources/enumerations.hpp"

namespace vantrel::services {

// GET "/briefs/current?type={word}" (no organisation segment); the envelope's `data`. Logged under
// "API"; a failure is logged as an error line and thrown.
types::api::Brief get_active_brief(ApiClient& client, types::resources::BriefType type);

}  // namespace vantrel::services
