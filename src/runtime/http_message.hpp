#pragma once
// Plain HTTP request and response values for the loopback HTTP server (runtime/http_server.hpp).
// They carry no Beast types, so handlers and tests include only this header.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantrel::runtime {

// Header fields in the order they were given. Lookups ignore the case of the name.
class HttpHeaders {
 public:
  using Field = std::pair<std::string, std::string>;

  HttpHeaders() = default;
  HttpHeaders(std::initializer_list<Field> fields) : fields_(fields) {}

  // Appends a field (a name may repeat).
  void add(std::string name, std::string value);
  // Room for `count` fields in all.
  void reserve(std::size_t count) { fields_.reserve(count); }
  // Replaces every field of that name with one field.
  void set(std::string name, std::string value);
  void remove(std::string_view name);

  // The value of the first field of that name.
  std::optional<std::string> get(std::string_view name) const;
  bool contains(std::string_view name) const { return get(name).has_value(); }

  const std::vector<Field>& fields() const { return fields_; }
  bool empty() const { return fields_.empty(); }
  auto begin() const { return fields_.begin(); }
  auto end() const { return fields_.end(); }

 private:
  std::vector<Field> fields_;
};

using QueryParams = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method;        // as sent: "GET", "POST", …
  std::string target;        // the request target as sent: path and "?query"
  std::string path;          // the target before '?', still percent-encoded
  std::string query;         // the raw text after '?' ("" when there is none)
  QueryParams query_params;  // the query's name=value pairs in order, percent-decoded
  HttpHeaders headers;
  std::string body;

  std::optional<std::string> header(std::string_view name) const { return headers.get(name); }
  // The first decoded value of a query parameter.
  std::optional<std::string> query_param(std::string_view name) const;
};

struct HttpResponse {
  int status = 200;
  HttpHeaders headers;  // Content-Length is computed by the server
  std::string body;
  // Close the connection without answering at all (a peer that breaks off; used by fakes).
  bool drop_connection = false;

  static HttpResponse text(int status, std::string body);  // text/plain; charset=utf-8
  static HttpResponse json(int status, std::string body);  // application/json
  static HttpResponse dropped();
};

// How well a route's path pattern matches a request path: 0 when it does not match. A pattern
// ending in "/*" matches every path below that prefix; any other pattern matches exactly. An exact
// match ranks above every prefix match, and a longer prefix above a shorter one.
std::size_t path_match_rank(std::string_view pattern, std::string_view path);

// Splits a target into path and raw query.
std::pair<std::string, std::string> split_target(std::string_view target);

// Decodes an application/x-www-form-urlencoded query: pairs split at '&' and the first '=',
// "%XX" escapes and '+' (a space) decoded. A malformed escape is kept as written.
QueryParams parse_query(std::string_view query);

}  // namespace vantrel::runtime
