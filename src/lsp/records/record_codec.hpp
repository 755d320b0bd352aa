#pragma once

// The binary form of the index records, as stored in the values of the index file.
//
// Field by field, little-endian, no padding, no tags and no version: u32 is 4 bytes, u64 is
// 8 bytes, a string is its byte length as u64 followed by its UTF-8 bytes, an optional string
// is a byte 0 (absent) or a byte 1 followed by the string, a kind is its number as u32, and a
// list is its element count as u64 followed by the elements. A value can only be decoded by
// knowing which table it came from. Bytes after a complete value are ignored.

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "lsp/records/records.hpp"

namespace vantrel::lsp {

// Why a stored value could not be read back; the text goes after the caller's own colon.
struct DecodeError {
  std::string message;
};

// A decoded value or the reason it could not be decoded. Never a partial record.
template <typename T>
class Decoded {
 public:
  Decoded(T value) : state_(std::move(value)) {}
  Decoded(DecodeError error) : state_(std::move(error)) {}

  bool ok() const { return std::holds_alternative<T>(state_); }
  T& value() { return std::get<T>(state_); }
  const T& value() const { return std::get<T>(state_); }
  const std::string& error() const { return std::get<DecodeError>(state_).message; }

 private:
  std::variant<T, DecodeError> state_;
};

// The encoders size their output exactly and allocate once. They cannot fail for these types.
std::string encode_file_metadata(const FileMetadata& metadata);
std::string encode_symbols(std::span<const Symbol> symbols);
std::string encode_symbol_locations(std::span<const SymbolLocation> locations);

Decoded<FileMetadata> decode_file_metadata(std::string_view bytes);
Decoded<std::vector<Symbol>> decode_symbols(std::string_view bytes);
Decoded<std::vector<SymbolLocation>> decode_symbol_locations(std::string_view bytes);

// A list of locations handled as bytes, for a writer that only takes locations out of a
// stored list and appends new ones: the elements are never built, and the list written back
// is the one `encode_symbol_locations` would make of the decoded, changed list.
struct EncodedLocation {
  std::string_view path;   // the location's path (inside `bytes`)
  std::string_view bytes;  // the whole encoded element
};
// The elements of an encoded list, pointing into `bytes`; fails exactly where
// `decode_symbol_locations` fails.
Decoded<std::vector<EncodedLocation>> split_symbol_locations(std::string_view bytes);
// One location as an element of a list, and the element's path inside those bytes.
std::string encode_symbol_location(const SymbolLocation& location);
std::string_view encoded_location_path(std::string_view element, const SymbolLocation& location);
// The list of the elements, in order.
std::string join_symbol_locations(std::span<const EncodedLocation> elements);
// The elements of `head`, a list `split_symbol_locations` accepted (or no bytes at all, for no
// elements), then `elements`, as one list written into `out`, which holds `joined_size(head,
// elements)` bytes: a list that only grows at its end is copied once, without being split.
std::size_t joined_size(std::string_view head, std::span<const EncodedLocation> elements);
void join_symbol_locations_into(std::string_view head, std::span<const EncodedLocation> elements, char* out);
// The bytes of the list proper (its count and its elements, not what may follow them);
// fails exactly where `decode_symbol_locations` fails.
Decoded<std::string_view> symbol_locations_extent(std::string_view bytes);
// Whether a list `split_symbol_locations` accepted holds a location of `path`.
bool has_location_of(std::string_view list, std::string_view path);

// Only the symbols at `positions` (ascending) of an encoded list, for a reader that wants a
// few symbols of a large file: the others are stepped over without being built or checked.
// Positions past the end of the list are ignored.
Decoded<std::vector<Symbol>> decode_symbols_at(std::string_view bytes, std::span<const std::size_t> positions);

}  // namespace vantrel::lsp
