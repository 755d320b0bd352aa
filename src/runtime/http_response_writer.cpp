// The whole answers of runtime::HttpServer.

#include <algorithm>
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/asio.hpp"
#include "runtime/http_server_state.hpp"
#include "text/decimal.hpp"

namespace vantrel::runtime {

namespace http = beast::http;
using asio::as_tuple;
using asio::use_awaitable;

namespace http_internal {
namespace {

using State = HttpServer::State;

// The fields that the server writes for an answer itself, from its framing.
bool is_framing_field(std::string_view name) {
  return beast::iequals(name, "content-length") || beast::iequals(name, "transfer-encoding") ||
         beast::iequals(name, "connection");
}

// Whether the head of `response` can be written here as text: the answer has a body of its own
// kind (not 1xx, 204 or 304) and none of the fields that the framing replaces.
bool has_plain_head(const HttpResponse& response) {
  if (response.status < 200 || response.status > 999 || response.status == 204 || response.status == 304) {
    return false;
  }
  for (const auto& [name, value] : response.headers) {
    // beast refuses a field of 64 KiB or more.
    if (is_framing_field(name) || name.size() > 60000 || value.size() > 60000) return false;
  }
  return true;
}

// The head beast's serializer writes for such an answer, built without a message: the fields are
// appended once instead of being allocated one by one and read back through the serializer's
// buffer sequences. As beast stores them, a field's value is trimmed and a field whose name came
// before goes right after the last of that name; then come "Connection: close" when the
// connection ends with this answer, and the length.
std::string plain_head(const HttpResponse& response, bool keep_alive) {
  const auto trimmed = [](std::string_view value) {
    const std::size_t first = value.find_first_not_of(" \t");
    if (first == std::string_view::npos) return std::string_view();
    return value.substr(first, value.find_last_not_of(" \t") - first + 1);
  };
  const beast::string_view reason = http::obsolete_reason(static_cast<http::status>(response.status));
  const std::vector<HttpHeaders::Field>& fields = response.headers.fields();
  std::size_t size = 64 + reason.size();
  for (const auto& [name, value] : fields) size += name.size() + value.size() + 4;
  std::string head;
  head.reserve(size);
  head.append("HTTP/1.1 ");
  text::append_decimal(head, static_cast<std::uint64_t>(response.status));
  head.push_back(' ');
  head.append(reason.data(), reason.size());
  head.append("\r\n");
  const auto same_name = [](const HttpHeaders::Field& a, const HttpHeaders::Field& b) {
    return beast::iequals(a.first, b.first);
  };
  for (auto field = fields.begin(); field != fields.end(); ++field) {
    if (std::find_if(fields.begin(), field, [&](const auto& earlier) { return same_name(earlier, *field); }) != field) {
      continue;  // written with the first of its name
    }
    for (auto same = field; same != fields.end(); ++same) {
      if (same != field && !same_name(*same, *field)) continue;
      head.append(same->first);
      head.append(": ");
      head.append(trimmed(same->second));
      head.append("\r\n");
    }
  }
  if (!keep_alive) head.append("Connection: close\r\n");
  head.append("Content-Length: ");
  text::append_decimal(head, response.body.size());
  head.append("\r\n\r\n");
  return head;
}

}  // namespace

Task<bool> write_response(State& state, Connection& connection, const HttpResponse& response, bool keep_alive) {
  if (has_plain_head(response)) {
    const std::string head = plain_head(response, keep_alive);
    const std::array<asio::const_buffer, 2> both{asio::buffer(head), asio::buffer(response.body)};
    co_return !co_await send_buffers(state, connection, both);
  }
  http::response<http::string_body> message;
  message.version(11);
  message.result(static_cast<unsigned>(response.status));
  for (const auto& [name, value] : response.headers) message.insert(name, value);
  message.body() = response.body;
  message.keep_alive(keep_alive);
  message.prepare_payload();
  http::response_serializer<http::string_body> serializer(message);
  co_return !co_await send_message(state, connection, serializer, false);
}

}  // namespace http_internal

}  // namespace vantrel::runtime
