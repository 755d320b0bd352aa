/*
 * Hands out the summary prompt for a brief type and runs the summary that uses it. A lookup tries
 * a cached copy up to an hour old, then the service, then a cached copy of whatever age, then the
 * built-in prompt. The cache is the shared state: it is read under the shared lock and written
 * under the exclusive one, and the service call holds neither. Making a summary does not touch the
 * cache; the caller passes the brief in.
 */
#include "session/brief_service.hpp"

#include <fmt/format.h>

#include <optional>
#include <utility>

#include "output/debug_log.hpp"
#include "services/client/brief_endpoints.hpp"
#include "session/haiku_service.hpp"
#include "text/debug_text.hpp"

namespace vantrel::session {
namespace {

constexpr std::string_view brief_service_log = "BRIEF_SERVICE";

// Needs brief.version to be set, because it is dereferenced unchecked; the callers below test it
// first.
BriefResult result_of(const types::api::Brief& brief, bool from_cache) {
  BriefResult result;
  result.content = brief.version->content;
  result.version_id = brief.version->content_hash;
  result.slug = brief.slug;
  result.from_cache = from_cache;
  result.is_fallback = false;
  return result;
}

std::optional<std::string> version_of(const types::api::Brief& brief) {
  if (!brief.version) return std::nullopt;
  return brief.version->content_hash;
}

}  // namespace

std::string optional_version_text(const std::optional<std::string>& version_id) {
  return version_id ? fmt::format("Some(\"{}\")", *version_id) : std::string("None");
}

// An empty clock is replaced by steady_clock here, so age_seconds can call clock_ without a check.
// The runtime is kept by reference and must outlive the service.
BriefService::BriefService(runtime::Runtime& runtime, std::shared_ptr<services::ApiClient> client, Clock clock)
    : runtime_(runtime),
      client_(std::move(client)),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })),
      lock_(std::make_shared<runtime::AsyncRwLock>()) {}

double BriefService::age_seconds(const CachedBrief& entry) const {
  const auto now = clock_();
  // A clock that reads earlier than the fetch gives age 0, so the entry counts as fresh instead of
  // getting a negative age.
  if (now < entry.fetched_at) return 0;
  return std::chrono::duration<double>(now - entry.fetched_at).count();
}

runtime::Task<BriefResult> BriefService::get_brief(types::resources::BriefType type) {
  const std::string_view word = types::resources::to_string(type);
  output::debug_log(brief_service_log, "get_brief: type={}", word);
  {
    // The guard lives only in this block, so the shared lock is released before the fetch and
    // before the exclusive lock is requested further down.
    runtime::AsyncRwLock::Guard guard = co_await lock_->lock_shared();
    auto found = cache_.find(type);
    if (found != cache_.end()) {
      const double age = age_seconds(found->second);
      const types::api::Brief& brief = found->second.brief;
      // An age of exactly 3600 s is still fresh; 3600.5 s is not.
      if (age <= static_cast<double>(brief_freshness.count())) {
        output::debug_log(brief_service_log, "cache hit (fresh): slug={} version_id={}", brief.slug,
                          optional_version_text(version_of(brief)));
        if (brief.version) co_return result_of(brief, true);
        output::debug_log(brief_service_log, "cached brief has no version/content, will fetch");
      } else {
        output::debug_log(brief_service_log, "cache expired: slug={} (age: {:.0f}s)", brief.slug, age);
      }
    }
  }

  std::optional<types::api::Brief> fetched;
  std::string failure;
  try {
    fetched = co_await runtime_.run_blocking([&] { return services::get_active_brief(*client_, type); });
  } catch (const std::exception& error) {
    // co_await is not allowed inside a catch handler, so the text is kept and the fallback that
    // needs the lock runs after it.
    failure = error.what();
  }

  if (fetched) {
    output::debug_log(brief_service_log, "API fetch success: slug={} version_id={}", fetched->slug,
                      optional_version_text(version_of(*fetched)));
    // This answer goes straight to the built-in prompt: nothing is stored and an older cached copy
    // is not consulted.
    if (!fetched->version) {
      output::debug_logger::log_error(brief_service_log, "API returned brief without version/content");
      co_return fallback_brief_prompt(type);
    }
    // Must be taken before the brief is moved out of fetched into the cache.
    BriefResult result = result_of(*fetched, false);
    runtime::AsyncRwLock::Guard guard = co_await lock_->lock();
    cache_.insert_or_assign(type, CachedBrief{std::move(*fetched), clock_()});
    co_return result;
  }

  output::debug_logger::log_error(brief_service_log, fmt::format("API fetch failed: {} - checking fallbacks", failure));
  {
    runtime::AsyncRwLock::Guard guard = co_await lock_->lock_shared();
    auto found = cache_.find(type);
    if (found != cache_.end() && found->second.brief.version) {
      output::debug_log(brief_service_log, "using expired cache: slug={} (age: {:.0f}s)", found->second.brief.slug,
                        age_seconds(found->second));
      co_return result_of(found->second.brief, true);
    }
  }
  output::debug_log(brief_service_log, "using hardcoded fallback");
  co_return fallback_brief_prompt(type);
}

runtime::Task<std::string> BriefService::generate_summary(std::filesystem::path transcript, BriefResult brief) {
  output::debug_log("HAIKU_SUMMARY", "generating summary for {} with brief ({} chars)", transcript.string(),
                    brief.content.size());
  std::string failure;
  try {
    std::string summary = co_await haiku_service::summarize_file(runtime_, transcript, brief.content);
    output::debug_log("HAIKU_SUMMARY", "generated summary ({} chars)", summary.size());
    co_return summary;
  } catch (const haiku_service::HaikuServiceError& error) {
    // Only HaikuServiceError becomes the AppError below; other exceptions pass through unchanged.
    failure = error.what();
  }
  output::debug_logger::log_error("HAIKU_SUMMARY", fmt::format("summary generation failed: {}", failure));
  throw AppError::other(fmt::format("haiku summary failed: {}", failure));
}

}  // namespace vantrel::session
