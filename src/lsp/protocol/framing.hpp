#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "errors/result.hpp"

namespace vantrel::lsp {

// Cuts a byte stream into the bodies of protocol messages, each framed as
//
//   Content-Length: 52\r\n
//   Content-Type: application/vscode-jsonrpc; charset=utf-8\r\n     (optional)
//   \r\n
//   {"jsonrpc":"2.0", ...}
//
// The framing is strict: a header other than Content-Length or Content-Type (names compared
// without regard to case), a length that is missing, given twice or not a decimal number, or
// a header section longer than 8 KiB breaks the stream. So an HTTP request that a browser
// sends to the loopback port is refused at its first line instead of being read as messages.
class FrameReader {
 public:
  // Adds bytes as they arrive.
  void append(std::string_view bytes);

  // The next whole message body; none while more bytes are needed. Fails with AppError Other
  // (the reason) once the framing is broken; the stream is then of no further use.
  Result<std::optional<std::string>> next();

  // Bytes received but not yet returned as messages.
  std::size_t pending() const { return buffer_.size() - consumed_; }

 private:
  Result<void> read_header_line(std::string_view line);

  std::string buffer_;
  std::size_t consumed_ = 0;
  // Of the message being read: header bytes so far, the length its headers gave, and that
  // length again once the empty line has ended the headers.
  std::size_t header_bytes_ = 0;
  std::optional<std::size_t> declared_length_;
  std::optional<std::size_t> body_length_;
};

// The frame of one message body.
std::string frame_message(std::string_view body);

}  // namespace vantrel::lsp
