/*
 * Sends a share request without holding up the caller and publishes the result in a shared notice.
 * The closure from share_context calls create_share, which spawns share_task; that runs
 * request_share on a blocking thread and then replaces the notice. Request errors become notice
 * text, since nobody awaits the task.
 */
#include "tui/interface/share_task.hpp"

#include <fmt/format.h>

#include "errors/app_error.hpp"
#include "output/debug_log.hpp"
#include "services/client/api_client.hpp"
#include "services/client/session_endpoints.hpp"
#include "types/api/shares.hpp"

namespace vantrel::tui {

namespace {

// `link` is set when the service returned an address, and it becomes the notice's clipboard
// request.
struct Outcome {
  std::string text;
  std::optional<std::string> link;
};

// Runs on a blocking thread, so it works on its arguments alone and leaves the notice to the task.
Outcome request_share(const ShareTarget& target, const types::api::CreateShareRequest& body) {
  try {
    const types::api::CreateShareResponse created =
        services::create_share(*target.client, target.org_id, target.service_session_id, body).data;
    if (!created.share_url) return {"Share created — link available in the dashboard", std::nullopt};
    std::string link = types::api::web_share_address(*created.share_url, target.web_base_url);
    return {"Share link copied: " + link, link};
  } catch (const AppError& error) {
    return {fmt::format("Share failed: {}", error.what()), std::nullopt};
  } catch (const std::exception& error) {
    return {fmt::format("Share failed: {}", error.what()), std::nullopt};
  }
}

// Parameters are taken by value because the coroutine outlives its caller's frame. `runtime` is a
// reference and must outlive the task.
runtime::Task<void> share_task(runtime::Runtime& runtime, types::api::CreateShareRequest body, ShareTarget target,
                               std::shared_ptr<NoticeCell> notice) {
  // Copies `target`, because its clock is still needed after the request.
  auto work = [target, body] { return request_share(target, body); };
  Outcome outcome = co_await runtime.run_blocking(std::move(work));
  // Read after the request returns, so a notice for a 5 s request is stamped at its end and isn't
  // already 5 s old when it appears.
  const std::chrono::steady_clock::time_point now = target.clock ? target.clock() : std::chrono::steady_clock::now();
  notice->replace(Notice{{std::move(outcome.text), now}, std::move(outcome.link)});
}

}  // namespace

void create_share(runtime::Runtime& runtime, std::string access_level, std::optional<std::string> expires_at,
                  ShareTarget target, std::shared_ptr<NoticeCell> notice) {
  // Logged first, as both strings are moved away below.
  output::debug_log("API",
                    fmt::format("creating share: session={} access_level={}", target.service_session_id, access_level));
  types::api::CreateShareRequest body{.access_level = std::move(access_level), .expires_at = std::move(expires_at)};
  runtime::Task<void> task = share_task(runtime, std::move(body), std::move(target), std::move(notice));
  // Not awaited: the outcome arrives through the notice.
  runtime.spawn(std::move(task));
}

// Keeps a reference to `runtime`, which must outlive the returned context. `target` is copied for
// each call, so one context can serve several shares.
ShareContext share_context(runtime::Runtime& runtime, ShareTarget target) {
  return ShareContext{[&runtime, target = std::move(target)](std::string access_level,
                                                             std::optional<std::string> expires_at,
                                                             std::shared_ptr<NoticeCell> notice) {
    create_share(runtime, std::move(access_level), std::move(expires_at), target, std::move(notice));
  }};
}

}  // namespace vantrel::tui
