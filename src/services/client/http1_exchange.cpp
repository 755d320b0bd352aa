#include "services/client/http1_exchange.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <cstring>
#include <span>

#include "errors/app_error.hpp"
#include "services/client/http_transport.hpp"
#include "text/base64.hpp"
#include "text/case.hpp"
#include "text/decimal.hpp"
#include "text/percent.hpp"
#include "text/url.hpp"
#include "text/url_credentials.hpp"
#include "text/white_space.hpp"

namespace vantrel::services {
namespace {

// The longest line of a head, and the most all the heads of one answer (interim ones included)
// may hold: a peer that sends more is not answering HTTP.
constexpr std::size_t kMaxLine = 100 * 1024;
constexpr std::size_t kMaxHead = 300 * 1024;
// Room for the fields of an answer from the start, instead of growing their list field by field.
constexpr std::size_t kUsualFields = 16;

bool is_token(std::string_view text) {
  // The separators, by character: a field name is looked through for each request.
  static constexpr auto separators = [] {
    std::array<bool, 128> table{};
    for (char c : std::string_view("()<>@,;:\\\"/[]?={}")) table[static_cast<unsigned char>(c)] = true;
    return table;
  }();
  if (text.empty()) return false;
  for (unsigned char c : text) {
    if (c <= 0x20 || c >= 0x7f || separators[c]) return false;
  }
  return true;
}

std::optional<std::uint64_t> decimal(std::string_view digits) {
  if (digits.empty() || digits.size() > 18) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

}  // namespace

bool is_valid_header_text(std::string_view text) {
  for (unsigned char c : text) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

AppError invalid_header(std::string_view url, std::string_view name) {
  return AppError::network(fmt::format("error building request for url ({}): invalid HTTP header value for {}",
                                       text::strip_url_credentials(url), name));
}

std::string HttpUrl::origin() const {
  std::string text;
  text.reserve(scheme.size() + host.size() + 9);
  text.append(scheme).append("://").append(host).push_back(':');
  text::append_decimal(text, port);
  return text;
}

std::string HttpUrl::host_field() const {
  if (!port_written) return host;
  std::string text;
  text.reserve(host.size() + 6);
  text.append(host).push_back(':');
  text::append_decimal(text, port);
  return text;
}

std::optional<HttpUrl> split_http_url(std::string_view url, std::string& why) {
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7f) {
      why = "URL rejected: a space or control character in it";
      return std::nullopt;
    }
  }
  if (url.find("://") == std::string_view::npos) {
    why = "URL rejected: not an absolute URL";
    return std::nullopt;
  }
  // Read as curl reads it: what RFC 3986 would have escaped is sent as written.
  const std::optional<text::UrlParts> read = text::parse_url(url, text::UrlReading::lenient);
  if (!read) {
    why = "URL rejected: a malformed host or port";
    return std::nullopt;
  }
  HttpUrl parts;
  parts.scheme = text::to_lower(read->scheme);
  if (parts.scheme != "http" && parts.scheme != "https") {
    why = fmt::format("unsupported protocol \"{}\"", parts.scheme);
    return std::nullopt;
  }
  if (!read->has_authority) {
    why = "URL rejected: not an absolute URL";
    return std::nullopt;
  }
  if (read->host.empty()) {
    why = "URL rejected: no host";
    return std::nullopt;
  }
  parts.host = read->host;
  parts.credentials = read->userinfo.value_or("");
  parts.port = parts.scheme == "https" ? 443 : 80;
  if (read->port && !read->port->empty()) {
    const std::optional<std::uint64_t> number = decimal(*read->port);
    if (!number || *number == 0 || *number > 65535) {
      why = "URL rejected: a bad port";
      return std::nullopt;
    }
    parts.port = static_cast<std::uint16_t>(*number);
    parts.port_written = true;
  }
  parts.target = read->path.empty() ? "/" : read->path;
  if (read->query) parts.target.append("?").append(*read->query);
  return parts;
}

std::string request_head(const HttpRequest& request, const HttpUrl& url, std::string_view user_agent,
                         std::size_t spare) {
  if (!is_token(request.method)) {
    throw AppError::network(fmt::format("error building request for url ({}): invalid HTTP method",
                                        text::strip_url_credentials(request.url)));
  }
  // Which of the fields that may be added the request has already, in one pass over its own.
  bool has_host = false;
  bool has_authorization = false;
  bool has_user_agent = false;
  bool has_accept = false;
  bool has_content_type = false;
  std::size_t size = request.method.size() + url.target.size() + url.host.size() + user_agent.size() + 160 + spare;
  for (const auto& [name, value] : request.headers) {
    size += name.size() + value.size() + 4;
    has_host = has_host || text::equals_ignoring_ascii_case(name, "Host");
    has_authorization = has_authorization || text::equals_ignoring_ascii_case(name, "Authorization");
    has_user_agent = has_user_agent || text::equals_ignoring_ascii_case(name, "User-Agent");
    has_accept = has_accept || text::equals_ignoring_ascii_case(name, "Accept");
    has_content_type = has_content_type || text::equals_ignoring_ascii_case(name, "Content-Type");
  }
  std::string head;
  head.reserve(size);
  head.append(request.method).append(" ").append(url.target).append(" HTTP/1.1\r\n");
  const auto add = [&head](std::string_view name, std::string_view value) {
    head.append(name);
    head.append(": ");
    head.append(value);
    head.append("\r\n");
  };
  if (!has_host) add("Host", url.host_field());
  const bool authorised = request.bearer_token.has_value() || has_authorization;
  if (!url.credentials.empty() && !authorised) {
    const std::size_t colon = url.credentials.find(':');
    std::string pair = text::percent_decode(std::string_view(url.credentials).substr(0, colon)) + ":";
    if (colon != std::string::npos) pair += text::percent_decode(std::string_view(url.credentials).substr(colon + 1));
    add("Authorization",
        "Basic " + text::base64_encode(std::span(reinterpret_cast<const unsigned char*>(pair.data()), pair.size())));
  }
  if (!user_agent.empty() && !has_user_agent) add("User-Agent", user_agent);
  if (!has_accept) add("Accept", "*/*");
  for (const auto& [name, value] : request.headers) {
    if (!is_token(name) || !is_valid_header_text(value)) throw invalid_header(request.url, name);
    add(name, value);
  }
  const bool head_only = request.method == "HEAD";
  if (!request.exact_headers && request.body && !head_only && !has_content_type) {
    add("Content-Type", "application/json");
  }
  if (request.bearer_token) {
    if (!is_valid_header_text(*request.bearer_token)) throw invalid_header(request.url, "Authorization");
    add("Authorization", "Bearer " + *request.bearer_token);
  }
  if (request.body && !head_only) {
    head.append("Content-Length: ");
    text::append_decimal(head, request.body->size());
    head.append("\r\n");
  } else if (request.method == "POST") {
    add("Content-Length", "0");
  }
  head.append("\r\n");
  return head;
}

// Beast's parser, keeping what its callbacks are handed: the status, the final head's fields and
// the body's pieces, one piece per `put` (the parser is not eager).
class ResponseReader::Parser final : public boost::beast::http::basic_parser<false> {
 public:
  explicit Parser(bool head_request) {
    header_limit(static_cast<std::uint32_t>(2 * kMaxHead));  // a head with bare line feeds grows by its lines
    body_limit(boost::none);
    skip(head_request);
    fields.reserve(kUsualFields);
  }

  int status = 0;
  int version = 0;
  Headers fields;
  std::optional<std::string_view> piece;

 private:
  void on_request_impl(boost::beast::http::verb, boost::beast::string_view, boost::beast::string_view, int,
                       boost::beast::error_code&) override {}
  void on_response_impl(int code, boost::beast::string_view, int answer_version,
                        boost::beast::error_code& ec) override {
    status = code;
    version = answer_version;
    if (answer_version != 10 && answer_version != 11) {
      ec = boost::beast::http::error::bad_version;
    } else if (code < 100) {
      ec = boost::beast::http::error::bad_status;
    }
  }
  void on_field_impl(boost::beast::http::field, boost::beast::string_view name, boost::beast::string_view value,
                     boost::beast::error_code&) override {
    if (is_header_done()) return;  // trailer fields of a chunked body are read past
    fields.emplace_back(std::string(name), std::string(text::trim_ascii_white_space({value.data(), value.size()})));
  }
  void on_header_impl(boost::beast::error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&, boost::beast::error_code&) override {}
  std::size_t on_body_impl(boost::beast::string_view body, boost::beast::error_code&) override {
    piece = std::string_view(body.data(), body.size());
    return body.size();
  }
  void on_chunk_header_impl(std::uint64_t, boost::beast::string_view, boost::beast::error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, boost::beast::string_view body, boost::beast::error_code&) override {
    piece = std::string_view(body.data(), body.size());
    return body.size();
  }
  void on_finish_impl(boost::beast::error_code&) override {}
};

namespace {

// What a parser's complaint means for the one who asked.
std::string parse_failure(const boost::beast::error_code& ec, bool in_head) {
  namespace http = boost::beast::http;
  if (ec == http::error::bad_version) return "the answer is not HTTP/1.x";
  if (ec == http::error::bad_status || ec == http::error::bad_reason) return "the answer's status line is malformed";
  if (ec == http::error::bad_content_length || ec == http::error::multiple_content_length) {
    return "the answer's Content-Length is invalid";
  }
  if (ec == http::error::header_limit) return "the answer's head is too large";
  if (ec == http::error::bad_chunk || ec == http::error::bad_chunk_extension || !in_head) {
    return "the answer's chunked body is malformed";
  }
  return "the answer's head is malformed";
}

}  // namespace

ResponseReader::ResponseReader(bool head_request)
    : head_request_(head_request), parser_(std::make_unique<Parser>(head_request)) {}
ResponseReader::~ResponseReader() = default;
ResponseReader::ResponseReader(ResponseReader&&) noexcept = default;
ResponseReader& ResponseReader::operator=(ResponseReader&&) noexcept = default;

ResponseReader::Step ResponseReader::fail(std::string why) {
  failed_ = true;
  reusable_ = false;
  error_ = std::move(why);
  return {Step::Kind::error, {}};
}

std::optional<std::size_t> ResponseReader::find_head_end(std::string_view bytes) {
  // The search goes on from where the last one ended: a head that arrives a byte at a time is
  // looked through once, not once per byte.
  while (scanned_ < bytes.size()) {
    const void* found = std::memchr(bytes.data() + scanned_, '\n', bytes.size() - scanned_);
    if (found == nullptr) {
      scanned_ = bytes.size();
      break;
    }
    const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(found) - bytes.data());
    const bool crlf = end > line_start_ && bytes[end - 1] == '\r';
    bare_line_feed_ = bare_line_feed_ || !crlf;
    const bool empty = end - line_start_ == (crlf ? 1U : 0U);
    // A peer that speaks something else is told apart by its first line, without waiting for
    // a head it may never end.
    if (!started_ && !bytes.starts_with("HTTP/1.")) not_http_ = true;
    started_ = true;
    line_start_ = end + 1;
    scanned_ = end + 1;
    if (empty && end > 1) return end + 1;
  }
  return std::nullopt;
}

std::optional<ResponseReader::Step> ResponseReader::read_head(std::string_view bytes, std::size_t& at) {
  const std::string_view rest = bytes.substr(at);
  const std::optional<std::size_t> length = find_head_end(rest);
  if (not_http_) return fail("the answer is not HTTP/1.x");
  if (!length) {
    if (head_bytes_ + rest.size() > kMaxHead) return fail("the answer's head is too large");
    return Step{};
  }
  head_bytes_ += *length;
  if (head_bytes_ > kMaxHead) return fail("the answer's head is too large");
  // Beast reads lines that end with CR LF only, and a status line with its reason; a server that
  // ends lines with a bare line feed or sends "HTTP/1.1 200" alone (both of which curl accepts)
  // has its head handed over in that form.
  std::string_view head = rest.substr(0, *length);
  const std::size_t status_line = head.find_first_of("\r\n");
  const bool no_reason = status_line == 12;
  std::string normal;
  if (bare_line_feed_ || no_reason) {
    normal.reserve(head.size() + 64);
    for (std::size_t i = 0; i < head.size(); ++i) {
      if (i == status_line && no_reason) normal.push_back(' ');
      if (head[i] == '\n' && (i == 0 || head[i - 1] != '\r')) normal.push_back('\r');
      normal.push_back(head[i]);
    }
    head = normal;
  }
  boost::beast::error_code ec;
  parser_->put(boost::asio::const_buffer(head.data(), head.size()), ec);
  if (ec || !parser_->is_header_done()) return fail(parse_failure(ec, true));
  at += *length;
  scanned_ = 0;
  line_start_ = 0;
  bare_line_feed_ = false;
  if (parser_->status < 200) {  // an interim answer: the final one follows
    parser_ = std::make_unique<Parser>(head_request_);
    return std::nullopt;
  }
  status_ = static_cast<std::uint16_t>(parser_->status);
  fields_ = std::move(parser_->fields);
  return Step{Step::Kind::head, {}};
}

ResponseReader::Step ResponseReader::next(std::string_view bytes, std::size_t& at) {
  for (;;) {
    if (failed_) return {Step::Kind::error, {}};
    if (done_ || parser_->is_done()) {
      if (!done_) {
        done_ = true;
        // An HTTP/1.0 answer is never followed by another on its connection.
        reusable_ = parser_->version == 11 && parser_->keep_alive();
      }
      return {Step::Kind::done, {}};
    }
    if (!parser_->is_header_done()) {
      if (std::optional<Step> step = read_head(bytes, at)) return *step;
      continue;
    }
    const std::string_view rest = bytes.substr(at);
    if (rest.empty()) return {};
    boost::beast::error_code ec;
    parser_->piece.reset();
    const std::size_t taken = parser_->put(boost::asio::const_buffer(rest.data(), rest.size()), ec);
    at += taken;
    if (ec == boost::beast::http::error::need_more) {
      // Only a chunk's size line or the trailers wait for more: a line that long is no chunk's.
      if (taken == 0 && rest.size() > kMaxLine) return fail("the answer's chunked body is malformed");
      if (taken == 0) return {};
    } else if (ec) {
      return fail(parse_failure(ec, false));
    }
    if (parser_->piece) return {Step::Kind::data, *parser_->piece};
  }
}

ResponseReader::Step ResponseReader::at_close() {
  reusable_ = false;
  if (failed_) return {Step::Kind::error, {}};
  if (done_ || parser_->is_done()) {
    done_ = true;
    return {Step::Kind::done, {}};
  }
  if (parser_->is_header_done() && parser_->need_eof()) {  // the body runs to the close
    boost::beast::error_code ec;
    parser_->put_eof(ec);
    if (!ec) {
      done_ = true;
      return {Step::Kind::done, {}};
    }
  }
  return fail(started_ ? "the connection closed before the answer was complete" : "the server sent no answer");
}

}  // namespace vantrel::services
