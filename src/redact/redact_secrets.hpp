#pragma once
// The program's one secret scrubber. Every text of the agent that leaves the machine or reaches a
// log (hook events, transcript turns, imported sessions, the model gateway's records, prompts sent
// for convention checks) passes through redact_secrets first.
//
//   std::string safe = redact::redact_secrets("curl -H 'Authorization: Bearer abc…'");
//
// The rules form one ordered table, compiled once per process on first use (thread-safe) and only
// read afterwards. Each rule replaces every leftmost, non-overlapping match of its pattern in the
// text left by the rules before it. Letters and digits in the rules are ASCII only; white space
// is Unicode white space; no run that allows any character crosses a line end, except the private-key
// rule, which takes a PEM block whole, from its BEGIN line to its END line.

#include <string>
#include <string_view>
#include <vector>

namespace vantrel::redact {

struct RedactionRule {
  std::string pattern;      // RE2 syntax, UTF-8
  std::string replacement;  // "${1}" and "${2}" stand for the pattern's groups; all else is literal
};

// The table, in the order the rules apply: vendor tokens (1-10), assignments of passwords, API
// keys, secret keys (also the cloud's secret access keys) and tokens (11-14), bearer credentials
// (15), database URL passwords (16), PEM private-key blocks (17) and shell exports of secrets (18).
const std::vector<RedactionRule>& secret_redaction_rules();

// `text` with every rule applied. Never fails. Bytes that are not UTF-8 are kept as they are and
// count as one non-white-space character each, so a secret cannot hide behind one.
std::string redact_secrets(std::string_view text);

// A JSON text with redact_secrets applied to every string value rather than to the text itself,
// so the result is always JSON again: no rule can take a closing quote or a comma with it. A
// string value that is itself a JSON object or array (a raw transcript line, a captured request
// body) is redacted the same way inside. Object keys, numbers and member order are kept; a text
// in which nothing was redacted comes back byte for byte, any other is written compactly. A text
// that is not JSON gets redact_secrets.
std::string redact_json_text(std::string_view json_text);

}  // namespace vantrel::redact
