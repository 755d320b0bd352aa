#include "services/client/http1_exchange.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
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

// Whether the comma-separated `list` holds `token` (case aside).
bool lists_token(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    if (text::equals_ignoring_ascii_case(text::trim_ascii_white_space(list.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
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

ResponseReader::Step ResponseReader::fail(std::string why) {
  phase_ = Phase::failed;
  reusable_ = false;
  error_ = std::move(why);
  return {Step::Kind::error, {}};
}

std::optional<std::string_view> ResponseReader::take_line(std::string_view bytes, std::size_t& at, bool& too_long) {
  // The search goes on from where the last one ended: a line that arrives a byte at a time is
  // looked through once, not once per byte.
  const std::size_t end = bytes.find('\n', at + unscanned_from_);
  if (end == std::string_view::npos) {
    unscanned_from_ = bytes.size() - at;
    too_long = unscanned_from_ > kMaxLine;
    return std::nullopt;
  }
  unscanned_from_ = 0;
  std::string_view line = bytes.substr(at, end - at);
  too_long = line.size() > kMaxLine;
  at = end + 1;
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

ResponseReader::Step ResponseReader::take_field_line(std::string_view line) {
  if (line.empty()) {
    if (status_ < 200) {  // an interim answer: the final one follows
      phase_ = Phase::status_line;
      return {};
    }
    return begin_body();
  }
  if (line.front() == ' ' || line.front() == '\t') {
    if (fields_.empty()) return fail("the answer's head is malformed");
    fields_.back().second += ' ';
    fields_.back().second += text::trim_ascii_white_space(line);  // an old-style continuation
    return {};
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return fail("the answer's head is malformed");
  fields_.emplace_back(std::string(line.substr(0, colon)),
                       std::string(text::trim_ascii_white_space(line.substr(colon + 1))));
  return {};
}

ResponseReader::Step ResponseReader::begin_body() {
  reusable_ = !http10_;
  std::optional<std::uint64_t> length;
  bool chunked = false;
  bool other_coding = false;
  for (const auto& [name, value] : fields_) {
    if (text::equals_ignoring_ascii_case(name, "Connection") && lists_token(value, "close")) reusable_ = false;
    if (text::equals_ignoring_ascii_case(name, "Transfer-Encoding")) {
      std::string_view last = value;
      if (const std::size_t comma = last.rfind(','); comma != std::string_view::npos) last.remove_prefix(comma + 1);
      chunked = text::equals_ignoring_ascii_case(text::trim_ascii_white_space(last), "chunked");
      other_coding = !chunked;
    }
    if (text::equals_ignoring_ascii_case(name, "Content-Length")) {
      const std::optional<std::uint64_t> value_length = decimal(text::trim_ascii_white_space(value));
      if (!value_length || (length && *length != *value_length)) return fail("the answer's Content-Length is invalid");
      length = value_length;
    }
  }
  if (head_request_ || status_ == 204 || status_ == 304) {
    phase_ = Phase::done;
  } else if (chunked) {
    phase_ = Phase::chunk_size;
  } else if (other_coding || !length) {
    phase_ = Phase::to_close;  // the body runs to the end of the connection
    reusable_ = false;
  } else {
    remaining_ = *length;
    phase_ = remaining_ == 0 ? Phase::done : Phase::length;
  }
  return {Step::Kind::head, {}};
}

ResponseReader::Step ResponseReader::next(std::string_view bytes, std::size_t& at) {
  for (;;) {
    switch (phase_) {
      case Phase::status_line:
      case Phase::fields:
      case Phase::chunk_size:
      case Phase::chunk_end:
      case Phase::trailers: {
        const std::size_t before = at;
        bool too_long = false;
        const std::optional<std::string_view> line = take_line(bytes, at, too_long);
        if (phase_ == Phase::status_line || phase_ == Phase::fields) {
          head_bytes_ += at - before;
          if (too_long || head_bytes_ > kMaxHead || (!line && head_bytes_ + (bytes.size() - at) > kMaxHead)) {
            return fail("the answer's head is too large");
          }
        } else if (too_long) {
          return fail("the answer's chunked body is malformed");
        }
        if (!line) return {};
        if (phase_ == Phase::status_line) {
          started_ = true;
          // "HTTP/1.1 200 OK": a version, then three digits.
          if (!line->starts_with("HTTP/1.") || line->size() < 12 || (*line)[8] != ' ') {
            return fail("the answer is not HTTP/1.x");
          }
          const std::optional<std::uint64_t> code = decimal(line->substr(9, 3));
          if (!code || *code < 100 || (line->size() > 12 && (*line)[12] != ' ')) {
            return fail("the answer's status line is malformed");
          }
          status_ = static_cast<std::uint16_t>(*code);
          http10_ = line->starts_with("HTTP/1.0");
          fields_.clear();
          fields_.reserve(kUsualFields);
          phase_ = Phase::fields;
          continue;
        }
        if (phase_ == Phase::fields) {
          Step step = take_field_line(*line);
          if (step.kind != Step::Kind::more) return step;
          continue;
        }
        if (phase_ == Phase::chunk_size) {
          std::string_view size = text::trim_ascii_white_space(line->substr(0, line->find(';')));
          if (size.empty() || size.size() > 15) return fail("the answer's chunked body is malformed");
          std::uint64_t value = 0;
          for (char c : size) {
            const int digit = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
            if (digit < 0) return fail("the answer's chunked body is malformed");
            value = value * 16 + static_cast<std::uint64_t>(digit);
          }
          remaining_ = value;
          phase_ = value == 0 ? Phase::trailers : Phase::chunk_data;
          continue;
        }
        if (phase_ == Phase::chunk_end) {
          if (!line->empty()) return fail("the answer's chunked body is malformed");
          phase_ = Phase::chunk_size;
          continue;
        }
        // Trailer fields are read past, up to the empty line that ends the answer.
        if (line->empty()) phase_ = Phase::done;
        continue;
      }
      case Phase::length:
      case Phase::chunk_data:
      case Phase::to_close: {
        const std::size_t available = bytes.size() - at;
        if (phase_ != Phase::to_close && remaining_ == 0) {
          phase_ = phase_ == Phase::length ? Phase::done : Phase::chunk_end;
          continue;
        }
        if (available == 0) return {};
        const std::size_t taken = phase_ == Phase::to_close
                                      ? available
                                      : static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, available));
        const std::string_view piece = bytes.substr(at, taken);
        at += taken;
        if (phase_ != Phase::to_close) remaining_ -= taken;
        return {Step::Kind::data, piece};
      }
      case Phase::done:
        return {Step::Kind::done, {}};
      case Phase::failed:
        return {Step::Kind::error, {}};
    }
  }
}

ResponseReader::Step ResponseReader::at_close() {
  reusable_ = false;
  if (phase_ == Phase::to_close || phase_ == Phase::done) {
    phase_ = Phase::done;
    return {Step::Kind::done, {}};
  }
  if (phase_ == Phase::failed) return {Step::Kind::error, {}};
  return fail(started_ ? "the connection closed before the answer was complete" : "the server sent no answer");
}

}  // namespace vantrel::services
