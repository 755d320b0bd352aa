#pragma once
// Share links of a recorded session: the request that creates one, the list of a session's
// shares, and the answers to creating and revoking a share.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"

namespace vantrel::types::api {

// The body of POST "{api}/{org}/sessions/{session}/shares".
struct CreateShareRequest {
  std::string access_level;               // as the sender's option gives it
  std::optional<std::string> visibility;  // who may open the link
  std::optional<std::string> expires_at;  // RFC 3339 text; none for a link that never expires
};

constexpr auto describe(json::Tag<CreateShareRequest>) {
  using R = CreateShareRequest;
  return json::record("CreateShareRequest", json::required("access_level", &R::access_level),
                      json::optional("visibility", &R::visibility), json::optional("expires_at", &R::expires_at))
      .omit_absent();
}

// One share of a session.
struct ShareInfo {
  std::string id;
  std::optional<std::string> access_level;  // LEVEL column, "-" when none
  std::optional<std::string> visibility;    // VISIBILITY column, "org" when none
  std::optional<std::uint64_t> view_count;  // VIEWS column, 0 when none
  std::optional<json::DateTime> expires_at;
  std::optional<json::DateTime> revoked_at;
  std::optional<json::DateTime> created_at;
  std::optional<bool> is_active;
  std::optional<std::string> share_token;  // never shown
  std::optional<std::string> share_url;
};

constexpr auto describe(json::Tag<ShareInfo>) {
  using R = ShareInfo;
  return json::record("ShareInfo", json::required("id", &R::id), json::optional("access_level", &R::access_level),
                      json::optional("visibility", &R::visibility), json::optional("view_count", &R::view_count),
                      json::optional("expires_at", &R::expires_at), json::optional("revoked_at", &R::revoked_at),
                      json::optional("created_at", &R::created_at), json::optional("is_active", &R::is_active),
                      json::optional("share_token", &R::share_token), json::optional("share_url", &R::share_url));
}

struct ShareListResponse {
  std::vector<ShareInfo> data;  // empty: the session has no shares
};

constexpr auto describe(json::Tag<ShareListResponse>) {
  return json::record("ShareListResponse", json::required("data", &ShareListResponse::data));
}

// The answer to revoking a share: the revoked share.
struct ShareResponse {
  ShareInfo data;
};

constexpr auto describe(json::Tag<ShareResponse>) {
  return json::record("ShareResponse", json::required("data", &ShareResponse::data));
}

struct CreateShareResponse {
  std::string id;
  std::string access_level;
  std::optional<std::string> share_token;  // not used
  std::optional<std::string> share_url;
};

constexpr auto describe(json::Tag<CreateShareResponse>) {
  using R = CreateShareResponse;
  return json::record("CreateShareResponse", json::required("id", &R::id),
                      json::required("access_level", &R::access_level), json::optional("share_token", &R::share_token),
                      json::optional("share_url", &R::share_url));
}

struct CreateShareApiResponse {
  CreateShareResponse data;
};

constexpr auto describe(json::Tag<CreateShareApiResponse>) {
  return json::record("CreateShareApiResponse", json::required("data", &CreateShareApiResponse::data));
}

// ---- State and address of a share ----------------------------------------------------------

enum class ShareState { Active, Revoked, Expired };

// "revoked" when `revoked_at` is set; else "active" when `is_active` is true or none; else
// "expired".
ShareState share_state(const ShareInfo& share);
std::string_view share_state_word(ShareState state);

// The address the share list and `sessions share` show: a `share_url` that begins with "http" is
// the whole address; any other value follows the web base URL.
std::string share_address(std::string_view share_url, std::string_view web_base_url);
// The address `sessions show` and the terminal interface show: always the web base URL followed
// by `share_url`.
std::string web_share_address(std::string_view share_url, std::string_view web_base_url);

}  // namespace vantrel::types::api
