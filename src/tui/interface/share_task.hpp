#pragma once
// The share dialog's request, off the interface's thread: POST the session's shares with the
// chosen access level and expiry, then the outcome as the shared notice. The link goes to the
// clipboard through the notice: the interface's thread writes the request between frames.
//
//   app.share_context = tui::share_context(runtime, {.client = client, .org_id = org, .service_session_id = id,
//                                                    .web_base_url = config::web_base_url()});

#include <memory>
#include <optional>
#include <string>

#include "runtime/runtime.hpp"
#include "tui/app/app.hpp"

namespace vantrel::services {
class ApiClient;
}

namespace vantrel::tui {

struct ShareTarget {
  std::shared_ptr<services::ApiClient> client;
  std::string org_id;
  std::string service_session_id;
  std::string web_base_url;
  MonotonicClock clock;  // the instant of the notice; empty: std::chrono::steady_clock
};

// Starts the request as a task of `runtime` and returns at once; the task is not awaited. The
// notice becomes "Share link copied: {link}" (with the link's clipboard request), "Share
// created — link available in the dashboard" without a link, or "Share failed: {error}".
void create_share(runtime::Runtime& runtime, std::string access_level, std::optional<std::string> expires_at,
                  ShareTarget target, std::shared_ptr<NoticeCell> notice);

// The App's share context for a session with a service session.
ShareContext share_context(runtime::Runtime& runtime, ShareTarget target);

}  // namespace vantrel::tui
