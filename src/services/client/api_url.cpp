#include "services/client/api_url.hpp"

#include <fmt/format.h>

namespace vantrel::services {
namespace {

bool is_alnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

void append_escaped(std::string& out, unsigned char c) {
  out += fmt::format("%{:02X}", c);
}

bool only_dots(std::string_view text) {
  return !text.empty() && text.find_first_not_of('.') == std::string_view::npos;
}

}  // namespace

std::string encode_path_segment(std::string_view segment) {
  const bool escape_dots = only_dots(segment);
  std::string out;
  out.reserve(segment.size());
  for (unsigned char c : segment) {
    const bool unreserved = is_alnum(c) || c == '-' || c == '_' || c == '~' || (c == '.' && !escape_dots);
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      append_escaped(out, c);
    }
  }
  return out;
}

std::string form_encode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (is_alnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      append_escaped(out, c);
    }
  }
  return out;
}

std::string query_string(const Query& query) {
  std::string out;
  for (const QueryParam& param : query) {
    if (!param.value) continue;
    if (!out.empty()) out += '&';
    out += form_encode(param.key);
    out += '=';
    out += form_encode(*param.value);
  }
  return out;
}

std::string api_path(std::initializer_list<std::string_view> segments, const Query& query) {
  std::string path;
  for (std::string_view segment : segments) {
    path += '/';
    path += encode_path_segment(segment);
  }
  const std::string encoded_query = query_string(query);
  if (!encoded_query.empty()) {
    path += '?';
    path += encoded_query;
  }
  return path;
}

std::string analytics_query(const std::optional<std::string>& project_id, const std::optional<std::string>& start_date,
                            const std::optional<std::string>& end_date, const Query& extra) {
  Query query = {{"project_id", project_id}, {"start_date", start_date}, {"end_date", end_date}};
  query.insert(query.end(), extra.begin(), extra.end());
  return query_string(query);
}

}  // namespace vantrel::services
