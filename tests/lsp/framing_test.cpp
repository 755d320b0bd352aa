/*
 * Checks how a byte stream is cut into messages framed by a Content-Length header, and which input
 * ends the stream with an error. Bytes go in through append, and next is then called until it
 * reports an error or has no complete body left. The tests vary how the input is split, since a
 * stream may break at any byte.
 */
#include "lsp/protocol/framing.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantrel::lsp {
namespace {

// Every body the reader gives for the input fed in pieces of `piece` bytes, and the error that
// ended it ("" when none).
std::pair<std::vector<std::string>, std::string> read_all(const std::string& input, std::size_t piece) {
  FrameReader reader;
  std::vector<std::string> bodies;
  // The piece size must be above zero or the loop would not advance. The last piece may be
  // shorter, as substr stops at the end.
  for (std::size_t at = 0; at < input.size(); at += piece) {
    reader.append(std::string_view(input).substr(at, piece));
    // One piece can complete several messages, so the reader is drained before more is appended.
    for (;;) {
      auto next = reader.next();
      if (!next) return {bodies, next.error().message()};
      // Success without a body means more bytes are needed. A message of length zero is a present
      // but empty string, so it is still collected.
      if (!next.value()) break;
      bodies.push_back(*next.value());
    }
  }
  return {bodies, ""};
}

TEST(FrameReader, CutsMessagesWhateverPiecesTheyArriveIn) {
  // Header names match in any case and Content-Type is accepted. The length counts bytes: "é" is
  // one character but two bytes.
  std::string input = frame_message("{\"a\":1}") +
                      "content-length: 2\r\nContent-Type: application/vscode-jsonrpc; charset=utf-8\r\n\r\n{}" +
                      frame_message("") + frame_message("é");
  for (std::size_t piece : {1u, 3u, 7u, 1000u}) {
    auto [bodies, error] = read_all(input, piece);
    EXPECT_EQ(bodies, (std::vector<std::string>{"{\"a\":1}", "{}", "", "é"})) << piece;
    EXPECT_EQ(error, "") << piece;
  }
}

TEST(FrameReader, WaitsForTheWholeBody) {
  FrameReader reader;
  reader.append("Content-Length: 10\r\n\r\n12345");
  EXPECT_FALSE(reader.next().value());
  reader.append("67890extra");
  EXPECT_EQ(*reader.next().value(), "1234567890");
  // The five bytes of "extra" stay buffered as the start of the next message.
  EXPECT_EQ(reader.pending(), 5u);
}

TEST(FrameReader, RefusesAnythingButItsTwoHeaders) {
  struct Case {
    std::string input;
    std::string error;
  };
  // A second Content-Length is refused even if it repeats the same value. The POST row has no
  // blank line, so a bad header is reported once its line is complete. The last row never ends its
  // second line; the size limit stops the reader from buffering it forever.
  for (const Case& c : std::vector<Case>{
           {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", "unexpected header line: GET / HTTP/1.1"},
           {"POST /rpc HTTP/1.1\r\n", "unexpected header line: POST /rpc HTTP/1.1"},
           {"Content-Length: 2\r\nOrigin: http://x\r\n\r\n{}", "unexpected header line: Origin: http://x"},
           {"Content-Type: a\r\n\r\n{}", "missing Content-Length header"},
           {"\r\n{}", "missing Content-Length header"},
           {"Content-Length: 1\r\nContent-Length: 1\r\n\r\nx", "Content-Length given twice"},
           {"Content-Length: -1\r\n\r\n", "invalid Content-Length: -1"},
           {"Content-Length: 0x10\r\n\r\n", "invalid Content-Length: 0x10"},
           {"Content-Length: 99999999999999999999999\r\n\r\n", "invalid Content-Length: 99999999999999999999999"},
           {"Content-Length: 2\r\n" + std::string(9000, 'x'), "header section too long"},
       }) {
    auto [bodies, error] = read_all(c.input, c.input.size());
    EXPECT_TRUE(bodies.empty()) << c.input;
    EXPECT_EQ(error, c.error) << c.input;
  }
}

TEST(FrameReader, RefusesAnHttpRequestAtItsFirstLine) {
  FrameReader reader;
  // Only the request line has arrived, with no blank line after it, and that is already enough for
  // an error.
  reader.append("GET / HTTP/1.1\r\n");
  EXPECT_FALSE(reader.next().ok());
}

}  // namespace
}  // namespace vantrel::lsp
