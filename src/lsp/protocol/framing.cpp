/*
 * Splits arriving bytes into message bodies and builds frames for sending. append only stores
 * bytes; next parses from consumed_ onward, taking header lines up to the empty one and then
 * waiting for the body. While body_length_ is unset, headers are still being read. This state
 * survives between calls, so a message may arrive in pieces, and one append may bring several
 * messages, which next hands out one per call.
 */
#include "lsp/protocol/framing.hpp"

#include <algorithm>
#include <charconv>

#include "text/case.hpp"

namespace vantrel::lsp {

namespace {

constexpr std::size_t header_section_limit = 8 * 1024;
constexpr std::string_view line_end = "\r\n";
constexpr std::string_view section_end = "\r\n\r\n";

std::string_view trim_spaces(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// At most this much of a refused line goes into the reason.
std::string shown(std::string_view line) {
  constexpr std::size_t limit = 80;
  return line.size() <= limit ? std::string(line) : std::string(line.substr(0, limit)) + "...";
}

std::optional<std::size_t> parse_length(std::string_view text) {
  // The digit check refuses signs, inner blanks and an empty value; a number too large for size_t
  // is caught by from_chars below.
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::size_t length = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return length;
}

}  // namespace

void FrameReader::append(std::string_view bytes) {
  // Drop what was consumed before the buffer grows again, so it stays as large as one message.
  if (consumed_ > 0 && consumed_ >= buffer_.size() / 2) {
    // With 100 bytes held and 60 consumed, the other 40 move to the front; with only 40 consumed
    // nothing moves yet.
    buffer_.erase(0, consumed_);
    consumed_ = 0;
  }
  buffer_.append(bytes);
}

Result<void> FrameReader::read_header_line(std::string_view line) {
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return AppError::other("unexpected header line: " + shown(line));
  std::string_view name = line.substr(0, colon);
  if (text::equals_ignoring_ascii_case(name, "Content-Type")) return Result<void>::success();
  if (!text::equals_ignoring_ascii_case(name, "Content-Length"))
    return AppError::other("unexpected header line: " + shown(line));
  if (declared_length_) return AppError::other("Content-Length given twice");
  std::string_view value = trim_spaces(line.substr(colon + 1));
  declared_length_ = parse_length(value);
  if (!declared_length_) return AppError::other("invalid Content-Length: " + shown(value));
  return Result<void>::success();
}

Result<std::optional<std::string>> FrameReader::next() {
  while (!body_length_) {
    std::string_view unread = std::string_view(buffer_).substr(consumed_);
    std::size_t end = unread.find(line_end);
    // An unfinished line counts with all its bytes, so a sender that never ends a line still meets
    // the limit.
    std::size_t line_bytes = end == std::string_view::npos ? unread.size() : end + line_end.size();
    if (header_bytes_ + line_bytes > header_section_limit) return AppError::other("header section too long");
    // Nothing of this line is consumed, so the next call scans it again from its start.
    if (end == std::string_view::npos) return std::optional<std::string>();
    std::string_view line = unread.substr(0, end);
    consumed_ += line_bytes;
    header_bytes_ += line_bytes;
    if (!line.empty()) {
      auto read = read_header_line(line);
      if (!read) return read.error();
      continue;
    }
    if (!declared_length_) return AppError::other("missing Content-Length header");
    // Setting this ends the loop; the two resets ready the fields for the next message's headers.
    body_length_ = declared_length_;
    declared_length_.reset();
    header_bytes_ = 0;
  }
  std::string_view unread = std::string_view(buffer_).substr(consumed_);
  // A length of 0 passes at once and gives an empty body, which differs from none.
  if (unread.size() < *body_length_) return std::optional<std::string>();
  std::string body(unread.substr(0, *body_length_));
  consumed_ += *body_length_;
  body_length_.reset();
  return std::optional<std::string>(std::move(body));
}

std::string frame_message(std::string_view body) {
  // The length counts bytes, not characters: one UTF-8 character may take several.
  std::string frame = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  frame.append(body);
  return frame;
}

}  // namespace vantrel::lsp
