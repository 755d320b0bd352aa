// What a language-server client sends: any bytes must frame, parse and convert without a crash,
// and a body framed again must read back as itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "lsp/documents/document_paths.hpp"
#include "lsp/protocol/framing.hpp"
#include "lsp/protocol/json_rpc.hpp"
#include "lsp/protocol/params.hpp"
#include "lsp/protocol/word_at_position.hpp"

namespace {

using namespace vantrel::lsp;

void read_params(const nlohmann::json& params) {
  (void)InitializeParams::parse(params);
  (void)DocumentParams::parse(params);
  (void)DidOpenParams::parse(params);
  (void)DidChangeParams::parse(params);
  (void)DidChangeWatchedFilesParams::parse(params);
  (void)PositionParams::parse(params);
  (void)WorkspaceSymbolParams::parse(params);
}

void check_body(std::string_view body) {
  FrameReader again;
  again.append(frame_message(body));
  auto read = again.next();
  if (!read || !read.value() || *read.value() != body) std::abort();

  nlohmann::json message = nlohmann::json::parse(body, nullptr, false);
  if (!message.is_discarded()) read_params(rpc::classify(message).params);
  for (std::uint32_t line : {0u, 1u, 7u}) {
    for (std::uint32_t character : {0u, 1u, 3u, 100u}) (void)word_at_position(body, line, character);
  }
  (void)uri_to_path("/ws", body);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  FrameReader frames;
  // In two pieces, as a socket may deliver them.
  frames.append(input.substr(0, size / 2));
  frames.append(input.substr(size / 2));
  for (;;) {
    auto next = frames.next();
    if (!next || !next.value()) break;
    check_body(*next.value());
  }
  check_body(input);
  return 0;
}
