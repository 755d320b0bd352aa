/*
 * Builds request paths and queries by escaping each piece before it is joined, so a separator
 * inside a value cannot split it. api_path writes the segments first and appends what query_string
 * returns, and analytics_query feeds its fixed pairs and the extras through the same query_string.
 */
#include "services/client/api_url.hpp"

#include "text/url.hpp"

namespace vantrel::services {
namespace {

bool only_dots(std::string_view text) {
  return !text.empty() && text.find_first_not_of('.') == std::string_view::npos;
}

}  // namespace

std::string encode_path_segment(std::string_view segment) {
  // Dropping the dot from the kept characters turns ".." into "%2E%2E", while "a.b" keeps its dot.
  return text::percent_encode(segment, only_dots(segment) ? "-_~" : "-._~");
}

std::string form_encode(std::string_view text) {
  return text::percent_encode(text, "*-._", /*space_as_plus=*/true);
}

std::string query_string(const Query& query) {
  std::string out;
  for (const QueryParam& param : query) {
    // Only an absent value drops the pair; an empty one is still written, as "key=".
    if (!param.value) continue;
    // Tests the output rather than the position, so skipped leading pairs leave no stray "&".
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
