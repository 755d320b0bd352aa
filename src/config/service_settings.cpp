/*
 * Resolves each service setting from its environment variable or the value built in at compile
 * time. All reads go through env_text, so a value that is not valid UTF-8 counts as unset. The
 * helpers differ in how they treat a blank variable: base_url accepts it, text_setting falls back.
 */
#include "config/service_settings.hpp"

#include <string_view>
#include <vantrel/build_config.hpp>

#include "config/environment.hpp"
#include "text/white_space.hpp"

namespace vantrel::config {

namespace {

// Removes every slash at the end: "a/b//" becomes "a/b", and a value of slashes alone becomes
// empty.
std::string without_trailing_slashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

// A set variable replaces the built-in address as it is, blank or not.
std::string base_url(std::string_view variable, const char* built_in) {
  // Only an absent value brings in the built-in address, which is trimmed in the same way.
  return without_trailing_slashes(env_text(variable).value_or(built_in));
}

// A set, non-blank variable replaces the built-in value.
std::string text_setting(std::string_view variable, const char* built_in) {
  auto value = env_text(variable);
  if (!value || text::is_blank(*value)) return built_in;
  return *value;
}

}  // namespace

std::optional<std::string> env_token() {
  auto token = env_text("VANTREL_TOKEN");
  if (!token || text::is_blank(*token)) return std::nullopt;
  return token;
}

std::string api_base_url() {
  return base_url("VANTREL_API_URL", build::default_api_url);
}

std::string web_base_url() {
  return base_url("VANTREL_WEB_URL", build::default_web_url);
}

std::string early_access_host() {
  auto host = env_text("VANTREL_EARLY_ACCESS_HOST");
  if (!host || text::is_blank(*host)) return build::default_early_access_host;
  return *host;
}

std::string status_page_url() {
  return text_setting("VANTREL_STATUS_URL", build::default_status_url);
}

std::string marketplace_schema_url() {
  return text_setting("VANTREL_MARKETPLACE_SCHEMA_URL", build::default_marketplace_schema_url);
}

std::string contact_email() {
  return text_setting("VANTREL_CONTACT_EMAIL", build::default_contact_email);
}

std::string release_api_url() {
  // Trimmed after the choice, so a variable holding just "/" is not blank, replaces the built-in
  // address and ends up empty.
  return without_trailing_slashes(text_setting("VANTREL_RELEASE_API_URL", build::default_release_api_url));
}

std::string release_site_url() {
  return without_trailing_slashes(text_setting("VANTREL_RELEASE_SITE_URL", build::default_release_site_url));
}

std::string release_public_key() {
  return text_setting("VANTREL_RELEASE_PUBLIC_KEY", build::default_release_public_key);
}

}  // namespace vantrel::config
