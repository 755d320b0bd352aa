#pragma once

// Bodies of answers quoted in debug lines, with their credentials left out.
//
// An answer can carry a credential in a member of its own (a revoked share's `share_token`, a
// sign-in's `access_token`, an application's `client_secret`). Before any part of a body reaches
// a debug line, the value of every member whose name ends in "token" or "secret" (ASCII case
// ignored: `accessToken` too) is replaced by "[REDACTED]"; the rest is kept as it was, so the line
// still shows why the body did not decode.
//
//   redact_credential_members(R"({"id":"s1","share_token":"abc"})")
//       -> {"id":"s1","share_token":"[REDACTED]"}
//
// The body need not be valid JSON (it is quoted because it did not decode): the scan is lexical.
// A string followed by ":" is a member name; its value (a string, a number or word, or a whole
// object or array) is replaced, also when the body ends inside it.

#include <string>
#include <string_view>

namespace vantrel::services {

std::string redact_credential_members(std::string_view body);

}  // namespace vantrel::services
