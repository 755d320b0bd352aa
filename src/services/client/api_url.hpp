#pragma once

// Building the paths and query strings of service requests.
//
// Every value that goes into a URL goes through here: path segments are percent-encoded (an id
// like "a/b?c" stays one segment, "a%2Fb%3Fc"), query values are form-encoded. Ids come from the
// command line, the environment, repository files and the agent's hook input, so no endpoint
// formats a path by hand.
//
//   api_path({"organizations", org_id, "projects"})                 -> "/organizations/acme/projects"
//   api_path({org_id, "sessions"}, {{"per_page", "25"}, {"status", status}})
//                                                                    -> "/acme/sessions?per_page=25"
//                                                                       (status left out when empty)

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::services {

// One query pair; a pair without a value is left out of the query string.
struct QueryParam {
  std::string key;
  std::optional<std::string> value;
};
using Query = std::vector<QueryParam>;

// Percent-encodes everything but the unreserved characters (letters, digits, "-", ".", "_", "~");
// a segment made only of dots is encoded whole so that it cannot act as "." or "..".
std::string encode_path_segment(std::string_view segment);

// application/x-www-form-urlencoded: letters, digits, "*", "-", ".", "_" stay, a space becomes
// "+", every other byte "%XX" with upper-case hex digits.
std::string form_encode(std::string_view text);

// "key=value&key=value" of the pairs that have a value, in order; empty when none has.
std::string query_string(const Query& query);

// "/seg/seg[?query]": the path that the client appends to "{base_url}/api/v1".
std::string api_path(std::initializer_list<std::string_view> segments, const Query& query = {});

// Query string of the analytics endpoints: project_id, start_date, end_date (each when given),
// then the extra pairs in their order. Empty without any pair; the caller adds the "?".
std::string analytics_query(const std::optional<std::string>& project_id, const std::optional<std::string>& start_date,
                            const std::optional<std::string>& end_date, const Query& extra = {});

}  // namespace vantrel::services
