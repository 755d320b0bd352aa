#pragma once

#include <optional>
#include <string>

namespace vantrel::config {

// The sign-in token for unattended use, from VANTREL_TOKEN, exactly as given. Nothing when
// the variable is absent, not valid UTF-8, or only white space.
std::optional<std::string> env_token();

// The service's API address without trailing slashes: VANTREL_API_URL when set (even when
// empty), else the built-in address. Callers append "/api/v1" and the endpoint path.
std::string api_base_url();

// The web dashboard's address without trailing slashes: VANTREL_WEB_URL when set (even when
// empty), else the built-in address.
std::string web_base_url();

// The product's public web host, bare (no scheme or path), that the early-access notice names:
// VANTREL_EARLY_ACCESS_HOST when set and not blank, else the built-in host.
std::string early_access_host();

// The service's status page, named when the service cannot be reached: VANTREL_STATUS_URL when
// set and not blank, else the built-in address.
std::string status_page_url();

// The schema address that the local plug-in marketplace manifest names: VANTREL_MARKETPLACE_SCHEMA_URL
// when set and not blank, else the built-in address.
std::string marketplace_schema_url();

// The maintainers' contact address in the plug-in manifests: VANTREL_CONTACT_EMAIL when set and not
// blank, else the built-in address.
std::string contact_email();

// The release feed's API address without trailing slashes: VANTREL_RELEASE_API_URL when set and
// not blank, else the built-in address.
std::string release_api_url();

// The release pages' web address without trailing slashes: VANTREL_RELEASE_SITE_URL when set and
// not blank, else the built-in address.
std::string release_site_url();

// The Ed25519 public key (standard Base64) that signs release checksum files:
// VANTREL_RELEASE_PUBLIC_KEY when set and not blank, else the built-in key, which may be empty
// (then only the checksum is checked). A blank variable never turns a built-in key off.
std::string release_public_key();

}  // namespace vantrel::config
