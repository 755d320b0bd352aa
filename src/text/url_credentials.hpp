#pragma once

// Git remote URLs may carry credentials (https://user:token@host/org/repo.git, or a token in the
// query: …/repo.git?private_token=…). Every remote URL that the program stores, logs, shows or
// sends passes through strip_url_credentials first.
//
// This is a redaction, not a URL reader (that is text/url.hpp): it cuts where a secret may end,
// even in text that no URL parser accepts ("https://user:pa?ss@host"), so that no part of the
// secret is kept.

#include <string>
#include <string_view>

namespace vantrel::text {

// The URL without its credentials:
// - http and https URLs lose their whole userinfo ("https://user:tok@h/p" -> "https://h/p";
//   a lone "https://tok@h/p" is a token as often as a name, so it goes too);
// - URLs of other schemes lose only a password ("ssh://git:pw@h/p" -> "ssh://git@h/p"), since
//   the user there is the login name ("ssh://git@h/p" stays as it is);
// - every URL with a scheme loses its query and fragment ("https://h/p.git?private_token=x#y"
//   -> "https://h/p.git");
// - text without "://" (scp-like "git@h:org/repo", local paths) is returned unchanged.
std::string strip_url_credentials(std::string_view url);

// A longer text (an error message, a log line, a crash report) with every URL in it stripped by
// the rule above. A URL begins with its scheme ("https://"); its authority ends at "/", white
// space, a quote or an angle bracket ("?" and "#" do not end it, since a password may hold them).
// The rest of the text is kept as it is.
std::string strip_url_credentials_in_text(std::string_view text);

}  // namespace vantrel::text
