#pragma once

// Git remote URLs may carry credentials (https://user:token@host/org/repo.git). Every remote
// URL that the program stores, logs, shows or sends passes through strip_url_credentials first.

#include <string>
#include <string_view>

namespace vantrel::text {

// The URL without its credentials:
// - http and https URLs lose their whole userinfo ("https://user:tok@h/p" -> "https://h/p";
//   a lone "https://tok@h/p" is a token as often as a name, so it goes too);
// - URLs of other schemes lose only a password ("ssh://git:pw@h/p" -> "ssh://git@h/p"), since
//   the user there is the login name ("ssh://git@h/p" stays as it is);
// - text without "://" (scp-like "git@h:org/repo", local paths) is returned unchanged.
std::string strip_url_credentials(std::string_view url);

}  // namespace vantrel::text
