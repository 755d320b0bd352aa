#pragma once

// `vantrel sessions share <id>`: create a share link for a session, list its links, or revoke one.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/sessions/format.hpp"
#include "commands/sessions/sessions.hpp"
#include "types/api/shares.hpp"

namespace vantrel::commands::sessions::share {

// The address of a share: a `share_url` beginning with "http" as it is, anything else after the
// web base URL.
std::string share_url(std::string_view raw, std::string_view web_base_url);
// "revoked", "expired" or "active".
std::string share_state(const types::api::ShareInfo& share);
// The share object of `--list --json` and `--revoke --json`.
nlohmann::json share_json(const types::api::ShareInfo& share, std::string_view web_base_url);
// ID, STATE, VISIBILITY, LEVEL, VIEWS, CREATED, URL; ages measured against `now`.
std::vector<std::string> share_row(const types::api::ShareInfo& share, const format::Instant& now,
                                   std::string_view web_base_url);

// When the link expires, `days` after `now`, as sent: RFC 3339 with "+00:00"; none for 0 days.
// InvalidInput when the date would pass the year 9999.
std::optional<std::string> expiry_text(std::uint32_t days, const format::Instant& now);

}  // namespace vantrel::commands::sessions::share
