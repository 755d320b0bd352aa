/*
 * Holds headers and query parameters as ordered lists that are searched from the front, so the
 * first of several equal names wins. Header names compare without regard to ASCII case, query
 * names exactly. The free functions take a request target apart and rank route patterns against
 * its path.
 */
#include "runtime/http_message.hpp"

#include <algorithm>
#include <limits>

#include "text/case.hpp"
#include "text/percent.hpp"

namespace vantrel::runtime {

namespace {}  // namespace

void HttpHeaders::add(std::string name, std::string value) {
  fields_.emplace_back(std::move(name), std::move(value));
}

void HttpHeaders::set(std::string name, std::string value) {
  // Removed first, while name is still intact; the new field goes to the end, not to the old one's
  // place.
  remove(name);
  add(std::move(name), std::move(value));
}

void HttpHeaders::remove(std::string_view name) {
  std::erase_if(fields_, [&](const Field& field) { return text::equals_ignoring_ascii_case(field.first, name); });
}

std::optional<std::string> HttpHeaders::get(std::string_view name) const {
  for (const auto& [field_name, value] : fields_) {
    if (text::equals_ignoring_ascii_case(field_name, name)) return value;
  }
  return std::nullopt;
}

std::optional<std::string> HttpRequest::query_param(std::string_view name) const {
  for (const auto& [param_name, value] : query_params) {
    if (param_name == name) return value;
  }
  return std::nullopt;
}

HttpResponse HttpResponse::text(int status, std::string body) {
  HttpResponse response{status, {{"Content-Type", "text/plain; charset=utf-8"}}, std::move(body)};
  return response;
}

HttpResponse HttpResponse::json(int status, std::string body) {
  HttpResponse response{status, {{"Content-Type", "application/json"}}, std::move(body)};
  return response;
}

HttpResponse HttpResponse::dropped() {
  HttpResponse response;
  response.drop_connection = true;
  return response;
}

std::size_t path_match_rank(std::string_view pattern, std::string_view path) {
  if (pattern.size() >= 2 && pattern.ends_with("/*")) {
    const std::string_view prefix = pattern.substr(0, pattern.size() - 1);
    return path.starts_with(prefix) ? prefix.size() + 1 : 0;
  }
  // The largest value, so no prefix length can outrank an exact match.
  return pattern == path ? std::numeric_limits<std::size_t>::max() : 0;
}

std::pair<std::string, std::string> split_target(std::string_view target) {
  const auto question_mark = target.find('?');
  if (question_mark == std::string_view::npos) return {std::string(target), ""};
  return {std::string(target.substr(0, question_mark)), std::string(target.substr(question_mark + 1))};
}

QueryParams parse_query(std::string_view query) {
  QueryParams params;
  while (!query.empty()) {
    const auto amp = query.find('&');
    // Without an '&', amp is npos and substr takes all that is left.
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    // "a=1&&b=2" has an empty pair in the middle, which adds nothing.
    if (pair.empty()) continue;
    const auto equals = pair.find('=');
    if (equals == std::string_view::npos) {
      params.emplace_back(text::percent_decode(pair, true), "");
    } else {
      // Split before decoding, so an escaped '=' stays in the name: "a%3Db=c" gives "a=b" with
      // value "c".
      params.emplace_back(text::percent_decode(pair.substr(0, equals), true),
                          text::percent_decode(pair.substr(equals + 1), true));
    }
  }
  return params;
}

}  // namespace vantrel::runtime
