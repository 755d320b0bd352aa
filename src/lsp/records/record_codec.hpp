#pragma once

// The binary form of the index records, as stored in the values of the index file.
//
// Field by field, no padding and no tags. A number is an unsigned LEB128 varint (seven bits a
// byte, low bits first, in the fewest bytes: a longer form is refused, so that every value has
// one encoding and equal locations have equal bytes). A signed difference is zigzag-mapped
// first (0, -1, 1, -2 … become 0, 1, 2, 3 …). A string is its byte length as a number followed
// by its UTF-8 bytes, and a list is its element count as a number followed by the elements. A
// value can only be decoded by knowing which table it came from. Bytes after a complete value
// are ignored.
//
//   symbols (a file's list; decoded with the file's path):
//     count, then per symbol: name (string), kind (one byte, its number), flags (one byte: 1 the
//     location's path differs from the file's and follows as a string, 2 4 8 16 the optional
//     reserved, doc comment, visibility and container name strings are present and follow the
//     position, in that order), the start line as the difference from the previous symbol's
//     (the first one's from 0), the start column, the end line as the difference from the
//     start line, the end column.
//   locations (a by-name list): count, then per location: the file's number (see the storage,
//     which keeps the paths), start line, start column, end line as the difference from the
//     start line, end column. Each element stands alone, so that a list can be changed as bytes.
//   metadata: hash form (one byte: 1 the hash is 64 lower-case hexadecimal digits, stored as their
//     32 bytes; 0 any other text, stored as a string), the hash, mtime, language (string),
//     indexed_at.

#include <cstdint>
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

// A location in a by-name list: the file by the number the index gave its path.
struct NumberedLocation {
  std::uint64_t file = 0;
  std::uint32_t start_line = 0;
  std::uint32_t start_column = 0;
  std::uint32_t end_line = 0;
  std::uint32_t end_column = 0;

  bool operator==(const NumberedLocation&) const = default;
};

// The encoders size their output exactly and allocate once. They cannot fail for these types.
std::string encode_file_metadata(const FileMetadata& metadata);
// `path` is the file's: the locations in it are stored without their path.
std::string encode_symbols(std::span<const Symbol> symbols, std::string_view path);
std::string encode_symbol_locations(std::span<const NumberedLocation> locations);

Decoded<FileMetadata> decode_file_metadata(std::string_view bytes);
Decoded<std::vector<Symbol>> decode_symbols(std::string_view bytes, std::string_view path);
Decoded<std::vector<NumberedLocation>> decode_symbol_locations(std::string_view bytes);

// A list of locations handled as bytes, for a writer that only takes locations out of a
// stored list and appends new ones: the elements are never built, and the list written back
// is the one `encode_symbol_locations` would make of the decoded, changed list.
struct EncodedLocation {
  std::string_view file;   // the encoding of the file's number (inside `bytes`)
  std::string_view bytes;  // the whole encoded element
};
// The elements of an encoded list, pointing into `bytes`; fails exactly where
// `decode_symbol_locations` fails.
Decoded<std::vector<EncodedLocation>> split_symbol_locations(std::string_view bytes);
// A file's number alone, as a number is encoded: also the bytes a location of that file starts
// with, what `EncodedLocation::file` holds.
std::string encode_file_number(std::uint64_t file);
Decoded<std::uint64_t> decode_file_number(std::string_view bytes);
// One location as an element of a list, and the file's number inside those bytes.
std::string encode_symbol_location(const SymbolLocation& location, std::uint64_t file);
std::string_view encoded_location_file(std::string_view element);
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
// Whether a list `split_symbol_locations` accepted holds a location of the file whose number
// encodes as `file`.
bool has_location_of(std::string_view list, std::string_view file);

// Only the symbols at `positions` (ascending) of an encoded list, for a reader that wants a
// few symbols of a large file: the others are stepped over without being built. Positions past
// the end of the list are ignored.
Decoded<std::vector<Symbol>> decode_symbols_at(std::string_view bytes, std::string_view path,
                                               std::span<const std::size_t> positions);

}  // namespace vantrel::lsp
