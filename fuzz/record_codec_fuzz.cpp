// Index records read back from disk: any bytes must decode to a record or to an error, and a
// record that decodes must encode back to the bytes it was read from.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "lsp/records/record_codec.hpp"

namespace {

template <typename Decoded, typename Encode>
void check_round_trip(std::string_view input, const Decoded& decoded, Encode encode) {
  if (!decoded.ok()) return;
  std::string encoded = encode(decoded.value());
  // Bytes after a value are ignored, so the encoding is a prefix of the input.
  if (input.substr(0, encoded.size()) != encoded) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantrel::lsp;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // The file the symbols are decoded for; short, so that inputs can spell it.
  constexpr std::string_view path = "a";
  check_round_trip(input, decode_file_metadata(input), encode_file_metadata);
  check_round_trip(input, decode_symbols(input, path),
                   [&](const std::vector<Symbol>& symbols) { return encode_symbols(symbols, path); });
  check_round_trip(input, decode_symbol_locations(input),
                   [](const std::vector<NumberedLocation>& locations) { return encode_symbol_locations(locations); });
  check_round_trip(input, decode_file_number(input), encode_file_number);
  // Decoding a few positions gives those symbols of the whole list.
  auto all = decode_symbols(input, path);
  std::vector<std::size_t> positions = {0, 2};
  auto some = decode_symbols_at(input, path, positions);
  if (all.ok()) {
    if (!some.ok()) std::abort();
    std::vector<Symbol> expected;
    for (std::size_t position : positions) {
      if (position < all.value().size()) expected.push_back(all.value()[position]);
    }
    if (some.value() != expected) std::abort();
  }
  return 0;
}
