/*
 * Copies a body byte by byte and swaps the values of credential members for a fixed marker,
 * without parsing the JSON. redact_credential_members takes each string whole, looks past blanks
 * for a colon, and asks names_a_credential about the name; end_of_value then says where copying
 * resumes. Each helper returns an index no greater than the body's size for a start within it, so
 * a truncated body ends the scan.
 */
#include "services/client/body_excerpt.hpp"

#include <array>

#include "text/case.hpp"

namespace vantrel::services {
namespace {

constexpr std::string_view kRedacted = "\"[REDACTED]\"";

bool is_json_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::size_t skip_blanks(std::string_view body, std::size_t at) {
  while (at < body.size() && is_json_blank(body[at])) ++at;
  return at;
}

// The index just past the string that opens at `at` (a quote), or the end of the body.
std::size_t end_of_string(std::string_view body, std::size_t at) {
  for (std::size_t i = at + 1; i < body.size(); ++i) {
    // An escaped byte is stepped over, so the quote in \" does not close the string.
    if (body[i] == '\\') {
      ++i;
    } else if (body[i] == '"') {
      return i + 1;
    }
  }
  return body.size();
}

// The index just past the value that begins at `at`.
std::size_t end_of_value(std::string_view body, std::size_t at) {
  if (at >= body.size()) return at;
  const char first = body[at];
  if (first == '"') return end_of_string(body, at);
  if (first == '{' || first == '[') {
    // Counts braces and brackets together without matching their kinds. Strings are skipped whole,
    // so in {"a":"}"} only the last brace brings the depth back to zero.
    std::size_t depth = 0;
    for (std::size_t i = at; i < body.size();) {
      const char c = body[i];
      if (c == '"') {
        i = end_of_string(body, i);
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if ((c == '}' || c == ']') && --depth == 0) return i + 1;
      ++i;
    }
    return body.size();
  }
  std::size_t i = at;
  while (i < body.size() && body[i] != ',' && body[i] != '}' && body[i] != ']' && !is_json_blank(body[i])) ++i;
  return i;
}

bool names_a_credential(std::string_view quoted_name) {
  // The name must begin with its quote, which the caller ensures; dropping both quotes lets the
  // suffix test see the bare name.
  std::string_view name = quoted_name.substr(1);
  if (name.ends_with('"')) name.remove_suffix(1);
  return text::ends_with_ignoring_ascii_case(name, "token") || text::ends_with_ignoring_ascii_case(name, "secret");
}

}  // namespace

std::string redact_credential_members(std::string_view body) {
  std::string kept;
  kept.reserve(body.size());
  std::size_t i = 0;
  while (i < body.size()) {
    if (body[i] != '"') {
      kept += body[i++];
      continue;
    }
    const std::size_t name_end = end_of_string(body, i);
    const std::string_view name = body.substr(i, name_end - i);
    kept += name;
    i = name_end;
    const std::size_t colon = skip_blanks(body, i);
    // A string with no colon after it is a value or an array element, and other names keep their
    // values; both are already copied, so the scan simply goes on behind the string.
    if (colon >= body.size() || body[colon] != ':' || !names_a_credential(name)) continue;
    const std::size_t value = skip_blanks(body, colon + 1);
    // Keeps the colon and the blanks around it as they were.
    kept += body.substr(i, value - i);
    if (value >= body.size()) break;
    kept += kRedacted;
    i = end_of_value(body, value);
  }
  return kept;
}

}  // namespace vantrel::services
