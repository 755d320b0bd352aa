/*
 * Derives what is shown for a share, its state and its address, from its arguments alone.
 */
#include "types/api/shares.hpp"

namespace vantrel::types::api {

ShareState share_state(const ShareInfo& share) {
  // Tested first, so a set `revoked_at` wins even when `is_active` is true.
  if (share.revoked_at) return ShareState::Revoked;
  if (share.is_active.value_or(true)) return ShareState::Active;
  return ShareState::Expired;
}

std::string_view share_state_word(ShareState state) {
  switch (state) {
    case ShareState::Revoked:
      return "revoked";
    case ShareState::Expired:
      return "expired";
    case ShareState::Active:
      break;
  }
  return "active";
}

std::string share_address(std::string_view share_url, std::string_view web_base_url) {
  if (share_url.starts_with("http")) return std::string(share_url);
  return web_share_address(share_url, web_base_url);
}

std::string web_share_address(std::string_view share_url, std::string_view web_base_url) {
  // No slash is added or dropped at the joint: "base/" and "/s/1" give "base//s/1".
  std::string address(web_base_url);
  address += share_url;
  return address;
}

}  // namespace vantrel::types::api
