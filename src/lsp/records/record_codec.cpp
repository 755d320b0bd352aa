/*
 * Turns index records into compact byte strings and reads them back. An encoder first adds up the
 * exact size with the *_size functions, then fills a buffer of that size through Writer; a decoder
 * pulls fields through Reader, whose first failure sticks, and checks for it before returning a
 * value. The size functions, Writer, Reader and Reader::skip_symbol each spell out the same field
 * order, so a change to a format has to be made in all of them. Location lists can also be split,
 * joined and searched as bytes, which works because their elements do not depend on each other and
 * a number has one accepted encoding.
 */
#include "lsp/records/record_codec.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>

#include "text/hex.hpp"
#include "text/utf8.hpp"

namespace vantrel::lsp {

namespace {

constexpr std::size_t hash_digits = 64;
constexpr std::size_t hash_bytes = hash_digits / 2;
constexpr std::size_t largest_varint = 10;  // 64 bits in sevens

// The symbol's flags byte.
constexpr std::uint8_t path_differs = 1;
constexpr std::uint8_t has_reserved = 2;
constexpr std::uint8_t has_doc_comment = 4;
constexpr std::uint8_t has_visibility = 8;
constexpr std::uint8_t has_container_name = 16;
// All five bits together; Reader::flags refuses a byte with a bit outside this mask, so a new flag
// has to be added here too.
constexpr std::uint8_t all_flags = 31;

// The metadata's hash forms.
constexpr std::uint8_t hash_as_text = 0;
constexpr std::uint8_t hash_as_bytes = 1;

// The right shift of a negative value gives all ones, which flips the doubled value: -3 doubles to
// -6 and becomes 5. Small differences of either sign thus stay small numbers and take few varint
// bytes.
std::uint64_t zigzag(std::int64_t value) {
  return (static_cast<std::uint64_t>(value) << 1) ^ static_cast<std::uint64_t>(value >> 63);
}

// The low bit holds the sign: 5 gives 2 from the shift and -1 from the bit, and 2 ^ -1 is -3.
std::int64_t unzigzag(std::uint64_t value) {
  return static_cast<std::int64_t>(value >> 1) ^ -static_cast<std::int64_t>(value & 1);
}

std::int64_t difference(std::uint32_t to, std::uint32_t from) {
  return static_cast<std::int64_t>(to) - static_cast<std::int64_t>(from);
}

bool is_hash_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// A content hash as the scanner writes it: 64 lower-case hexadecimal digits.
bool is_hex_hash(std::string_view hash) {
  // Upper-case digits do not qualify, because the 32-byte form has no room to record the case;
  // such a hash is stored as text and comes back unchanged.
  return hash.size() == hash_digits && std::all_of(hash.begin(), hash.end(), is_hash_digit);
}

// ---- sizes -------------------------------------------------------------------------------

std::size_t varint_size(std::uint64_t value) {
  // Starts at one because zero still takes a byte. 127 fits in one byte, 128 needs two.
  std::size_t size = 1;
  while (value >= 0x80) {
    value >>= 7;
    ++size;
  }
  return size;
}

std::size_t string_size(std::string_view text) {
  return varint_size(text.size()) + text.size();
}

std::size_t optional_size(const std::optional<std::string>& text) {
  // An absent string takes no bytes, since its flag bit already says so; a present but empty one
  // takes one byte for its length.
  return text ? string_size(*text) : 0;
}

// Has to add up the same four numbers that Writer::position writes, with the same previous_line,
// since the width of the first depends on it.
std::size_t position_size(const SymbolLocation& location, std::uint32_t previous_line) {
  return varint_size(zigzag(difference(location.start_line, previous_line))) + varint_size(location.start_column) +
         varint_size(zigzag(difference(location.end_line, location.start_line))) + varint_size(location.end_column);
}

std::size_t symbol_size(const Symbol& symbol, std::string_view path, std::uint32_t previous_line) {
  // The 2 stands for the kind byte and the flags byte.
  std::size_t size = string_size(symbol.name) + 2 + position_size(symbol.location, previous_line);
  if (symbol.location.path != path) size += string_size(symbol.location.path);
  return size + optional_size(symbol.reserved) + optional_size(symbol.doc_comment) + optional_size(symbol.visibility) +
         optional_size(symbol.container_name);
}

std::size_t location_size(const NumberedLocation& location) {
  return varint_size(location.file) + varint_size(location.start_line) + varint_size(location.start_column) +
         varint_size(zigzag(difference(location.end_line, location.start_line))) + varint_size(location.end_column);
}

std::size_t metadata_size(const FileMetadata& metadata) {
  std::size_t hash = is_hex_hash(metadata.hash) ? hash_bytes : string_size(metadata.hash);
  // The leading 1 is the hash form byte; the 32-byte hash needs no length, as its form fixes it.
  return 1 + hash + varint_size(metadata.mtime) + string_size(metadata.language) + varint_size(metadata.indexed_at);
}

// ---- writing -----------------------------------------------------------------------------

// Writes into a buffer that was sized exactly beforehand.
class Writer {
 public:
  // The writing methods check no bounds. A size that is too small lets them run past the buffer,
  // and one that is too large leaves zero bytes at the end of the result, so the size has to come
  // from the matching *_size function.
  explicit Writer(std::size_t size) { buffer_.resize(size); }

  void byte(std::uint8_t value) { buffer_[offset_++] = static_cast<char>(value); }

  void varint(std::uint64_t value) {
    while (value >= 0x80) {
      // The cast keeps the low eight bits, seven of the value and the continuation bit. 300 is
      // 0x12C: the first byte is 0xAC, then 300 >> 7 leaves 2, written as 0x02.
      byte(static_cast<std::uint8_t>(value | 0x80));
      value >>= 7;
    }
    byte(static_cast<std::uint8_t>(value));
  }

  void string(std::string_view text) {
    varint(text.size());
    bytes(text);
  }

  void bytes(std::string_view raw) {
    std::memcpy(buffer_.data() + offset_, raw.data(), raw.size());
    offset_ += raw.size();
  }

  // Leaves no trace of an absent string, so the flags byte written earlier is what tells the
  // reader to expect one.
  void optional(const std::optional<std::string>& text) {
    if (text) string(*text);
  }

  // The position of a location; the start line as the difference from `previous_line`.
  void position(std::uint32_t start_line, std::uint32_t start_column, std::uint32_t end_line, std::uint32_t end_column,
                std::uint32_t previous_line) {
    varint(zigzag(difference(start_line, previous_line)));
    varint(start_column);
    varint(zigzag(difference(end_line, start_line)));
    varint(end_column);
  }

  // Each element of a by-name list stands alone: its start line is written as it is.
  void location(const NumberedLocation& location) {
    varint(location.file);
    varint(location.start_line);
    varint(location.start_column);
    varint(zigzag(difference(location.end_line, location.start_line)));
    varint(location.end_column);
  }

  // The flags come before everything they announce, so a reader knows which strings follow.
  // previous_line is taken by value: the caller moves it on to this symbol's start line before
  // writing the next one.
  void symbol(const Symbol& symbol, std::string_view path, std::uint32_t previous_line) {
    string(symbol.name);
    byte(static_cast<std::uint8_t>(symbol.kind));
    bool own_path = symbol.location.path != path;
    byte(static_cast<std::uint8_t>((own_path ? path_differs : 0) | (symbol.reserved ? has_reserved : 0) |
                                   (symbol.doc_comment ? has_doc_comment : 0) |
                                   (symbol.visibility ? has_visibility : 0) |
                                   (symbol.container_name ? has_container_name : 0)));
    if (own_path) string(symbol.location.path);
    const SymbolLocation& l = symbol.location;
    position(l.start_line, l.start_column, l.end_line, l.end_column, previous_line);
    optional(symbol.reserved);
    optional(symbol.doc_comment);
    optional(symbol.visibility);
    optional(symbol.container_name);
  }

  // Gives the buffer away, so this is the last call on a writer.
  std::string finish() { return std::move(buffer_); }

 private:
  std::string buffer_;
  std::size_t offset_ = 0;
};

// ---- reading -----------------------------------------------------------------------------

// Reads from the front of the bytes. The first failure sticks: later reads return empty
// values, and the decoders look at `failed()` before they hand out anything.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}

  bool failed() const { return error_.has_value(); }
  // To be called after failed() has returned true; without an error there is nothing to
  // dereference.
  DecodeError error() const { return {*error_}; }
  std::size_t remaining() const { return bytes_.size() - offset_; }
  std::size_t offset() const { return offset_; }

  std::uint8_t byte() {
    if (!need(1)) return 0;
    return static_cast<std::uint8_t>(bytes_[offset_++]);
  }

  std::uint64_t varint() {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < largest_varint; ++i) {
      if (!need(1)) return 0;
      auto part = static_cast<std::uint8_t>(bytes_[offset_++]);
      std::uint64_t bits = part & 0x7F;
      // Nine bytes carry 63 bits, so the tenth has room for bit 63 alone: its payload may be 0 or
      // 1. A tenth byte that asks for an eleventh ends the loop and reaches the same failure.
      if (i == largest_varint - 1 && bits > 1) break;  // past 64 bits
      value |= bits << (7 * i);
      if ((part & 0x80) == 0) {
        // A final zero byte adds nothing, so it marks a padded form: 0x85 0x00 would be a second
        // spelling of 5. The single byte 0x00 is the proper form of 0, hence the test on i.
        if (part == 0 && i > 0) {
          fail("invalid value: a number encoded in more bytes than it needs");
          return 0;
        }
        return value;
      }
    }
    fail("invalid value: a number beyond 64 bits");
    return 0;
  }

  std::uint32_t u32() {
    std::uint64_t value = varint();
    if (value > std::numeric_limits<std::uint32_t>::max()) {
      fail(fmt::format("invalid value: {}, expected a number below 2^32", value));
      return 0;
    }
    return static_cast<std::uint32_t>(value);
  }

  // `base` plus a zigzag-mapped difference, which must land on a 32-bit number.
  std::uint32_t line_from(std::uint32_t base) {
    // An earlier or new failure makes varint return 0, which would pass as a difference of zero;
    // the check below keeps base from being returned as if it had been read.
    std::int64_t delta = unzigzag(varint());
    if (failed()) return 0;
    constexpr std::int64_t largest = std::numeric_limits<std::uint32_t>::max();
    if (delta < -static_cast<std::int64_t>(base) || delta > largest - static_cast<std::int64_t>(base)) {
      fail(fmt::format("invalid value: a line difference of {} from {}", delta, base));
      return 0;
    }
    return static_cast<std::uint32_t>(static_cast<std::int64_t>(base) + delta);
  }

  std::string string() { return std::string(string_view()); }

  // A string's bytes inside the input; empty once reading failed.
  std::string_view string_view() {
    std::uint64_t length = varint();
    // Once need accepts the length it is no larger than what is left of the input, so the cast to
    // std::size_t below loses nothing.
    if (failed() || !need(length)) return {};
    std::string_view text = bytes_.substr(offset_, static_cast<std::size_t>(length));
    offset_ += text.size();
    if (!text::is_valid_utf8(text)) {
      fail("invalid UTF-8 in string");
      return {};
    }
    return text;
  }

  SymbolKind kind() {
    std::uint8_t value = byte();
    if (failed()) return SymbolKind::Unknown;
    std::optional<SymbolKind> kind = symbol_kind_from_value(value);
    if (!kind) {
      fail(fmt::format("invalid value: {}, expected variant index 0 <= i < {}", value, symbol_kind_count));
      return SymbolKind::Unknown;
    }
    return *kind;
  }

  std::uint8_t flags() {
    std::uint8_t value = byte();
    // The highest accepted value is 31; 32 sets a bit outside the mask.
    if (!failed() && (value & ~all_flags) != 0) {
      fail(fmt::format("invalid value: {}, expected symbol flags below {}", value, all_flags + 1));
      return 0;
    }
    return value;
  }

  // The path of a location that carries its own; one equal to the file's would have been left
  // out, so it is refused (every list has one encoding).
  std::string own_path(std::string_view path) {
    std::string own = string();
    if (!failed() && own == path) fail("invalid value: a symbol path equal to the file's stored with the symbol");
    return own;
  }

  std::optional<std::string> optional(std::uint8_t flags, std::uint8_t flag) {
    // A failed flags() returns 0, so after it the optional strings are treated as absent.
    if ((flags & flag) == 0) return std::nullopt;
    return string();
  }

  // The position of a location, its start line relative to `previous_line`.
  void position(SymbolLocation& location, std::uint32_t previous_line) {
    location.start_line = line_from(previous_line);
    location.start_column = u32();
    location.end_line = line_from(location.start_line);
    location.end_column = u32();
  }

  NumberedLocation location() {
    NumberedLocation location;
    location.file = varint();
    location.start_line = u32();
    location.start_column = u32();
    location.end_line = line_from(location.start_line);
    location.end_column = u32();
    return location;
  }

  // A location's element as bytes, checked as `location` checks it.
  EncodedLocation location_bytes() {
    std::size_t start = offset_;
    varint();
    std::size_t file_end = offset_;
    // The start line has to be kept although the result holds bytes alone: the range check of the
    // end line counts from it. The other values are read for their checks and their length.
    std::uint32_t start_line = u32();
    u32();
    line_from(start_line);
    u32();
    if (failed()) return {};
    return {bytes_.substr(start, file_end - start), bytes_.substr(start, offset_ - start)};
  }

  // The file number's bytes of the location element at the offset, which is stepped over, in
  // a list that was checked before.
  std::string_view checked_location_file() {
    std::size_t start = offset_;
    varint();
    std::size_t file_end = offset_;
    // Start line, start column, end line and end column. Their ranges were checked when the list
    // was, so finding where each varint ends is enough here.
    for (int i = 0; i < 4; ++i) varint();
    if (failed()) return {};
    return bytes_.substr(start, file_end - start);
  }

  Symbol symbol(std::string_view path, std::uint32_t& previous_line) {
    Symbol symbol;
    symbol.name = string();
    symbol.kind = kind();
    std::uint8_t flags = this->flags();
    symbol.location.path = (flags & path_differs) != 0 ? own_path(path) : std::string(path);
    position(symbol.location, previous_line);
    // Hands this start line to the next symbol through the caller's variable, so symbols have to
    // be read in list order with one variable that starts at 0.
    previous_line = symbol.location.start_line;
    symbol.reserved = optional(flags, has_reserved);
    symbol.doc_comment = optional(flags, has_doc_comment);
    symbol.visibility = optional(flags, has_visibility);
    symbol.container_name = optional(flags, has_container_name);
    return symbol;
  }

  // Steps over an encoded symbol without building it; only the start line, which the next
  // symbol's counts from, is read.
  void skip_symbol(std::uint32_t& previous_line) {
    // Skipped strings are stepped over by their length without a UTF-8 check, and the kind's value
    // is not looked up, so this accepts some symbols that symbol() refuses.
    skip_string();  // name
    byte();         // kind
    std::uint8_t flags = this->flags();
    if (flags & path_differs) skip_string();
    previous_line = line_from(previous_line);
    // Start column, end line and end column. The end line counts from this symbol's own start
    // line, so nothing after it depends on its value.
    for (int i = 0; i < 3; ++i) varint();
    for (std::uint8_t flag : {has_reserved, has_doc_comment, has_visibility, has_container_name}) {
      if (flags & flag) skip_string();
    }
  }

  FileMetadata metadata() {
    FileMetadata metadata;
    std::uint8_t form = byte();
    if (form == hash_as_bytes) {
      // The bytes are read directly from the input below, so their presence has to be established
      // first.
      if (need(hash_bytes)) {
        metadata.hash =
            text::to_hex({reinterpret_cast<const unsigned char*>(bytes_.data() + offset_), std::size_t{hash_bytes}});
        offset_ += hash_bytes;
      }
    } else if (form == hash_as_text) {
      metadata.hash = string();
      // Such a hash belongs in the 32-byte form; accepting it here would give one metadata value
      // two encodings.
      if (!failed() && is_hex_hash(metadata.hash)) fail("invalid value: a hexadecimal hash stored as text");
    } else if (!failed()) {
      fail(fmt::format("invalid value: {}, expected a hash form of 0 or 1", form));
    }
    metadata.mtime = varint();
    metadata.language = string();
    metadata.indexed_at = varint();
    return metadata;
  }

 private:
  void skip(std::uint64_t count) {
    if (need(count)) offset_ += static_cast<std::size_t>(count);
  }

  void skip_string() { skip(varint()); }

  bool need(std::uint64_t count) {
    if (failed()) return false;
    // Compares with what is left rather than adding count to the offset, which could wrap for a
    // huge length. The offset never passes the end, so remaining() cannot wrap either.
    if (count > remaining()) {
      fail(fmt::format("unexpected end of input: {} more bytes needed, {} left", count, remaining()));
      return false;
    }
    return true;
  }

  void fail(std::string message) {
    // Later failures are mostly consequences of the first, so its message is the one kept.
    if (!error_) error_ = std::move(message);
  }

  std::string_view bytes_;
  std::size_t offset_ = 0;
  std::optional<std::string> error_;
};

// A list: the count, then the elements. `smallest_element` bounds the reservation, so a
// corrupt count cannot make the decoder allocate more than the input could hold.
template <typename T, typename ReadElement>
Decoded<std::vector<T>> decode_list(std::string_view bytes, std::size_t smallest_element, ReadElement read_element) {
  Reader reader(bytes);
  std::uint64_t count = reader.varint();
  std::vector<T> elements;
  if (!reader.failed()) {
    // With 12 bytes left and a smallest element of 5, at most 2 elements are reserved, whatever
    // the count claims. smallest_element is a divisor and so must not be zero.
    elements.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(count, reader.remaining() / smallest_element)));
  }
  for (std::uint64_t i = 0; i < count && !reader.failed(); ++i) {
    elements.push_back(read_element(reader));
  }
  // The element being read when the failure came is in the vector too; returning the error drops
  // it along with the rest.
  if (reader.failed()) return reader.error();
  return elements;
}

// The smallest encodings: a location of five one-byte numbers, a symbol with an empty name, its
// kind and flags and four one-byte numbers.
constexpr std::size_t smallest_location = 5;
constexpr std::size_t smallest_symbol = 7;

// The bytes of the count at the front of a list that was checked before.
std::size_t count_size(std::string_view list) {
  Reader reader(list);
  reader.varint();
  return reader.offset();
}

}  // namespace

std::string encode_file_metadata(const FileMetadata& metadata) {
  Writer writer(metadata_size(metadata));
  if (is_hex_hash(metadata.hash)) {
    writer.byte(hash_as_bytes);
    for (std::size_t i = 0; i < hash_digits; i += 2) {
      // Two digits make one byte, the first in the high half: "a3" becomes 0xA3. is_hex_hash has
      // already established that both are digits and that the length is even.
      writer.byte(static_cast<std::uint8_t>(text::hex_digit_value(metadata.hash[i]) << 4 |
                                            text::hex_digit_value(metadata.hash[i + 1])));
    }
  } else {
    writer.byte(hash_as_text);
    writer.string(metadata.hash);
  }
  writer.varint(metadata.mtime);
  writer.string(metadata.language);
  writer.varint(metadata.indexed_at);
  return writer.finish();
}

std::string encode_symbols(std::span<const Symbol> symbols, std::string_view path) {
  std::size_t size = varint_size(symbols.size());
  std::uint32_t previous_line = 0;
  for (const Symbol& symbol : symbols) {
    size += symbol_size(symbol, path, previous_line);
    previous_line = symbol.location.start_line;
  }
  Writer writer(size);
  writer.varint(symbols.size());
  // Back to 0 for the second pass; carrying the last line over would change the first difference,
  // and with it possibly the number of bytes needed.
  previous_line = 0;
  for (const Symbol& symbol : symbols) {
    writer.symbol(symbol, path, previous_line);
    previous_line = symbol.location.start_line;
  }
  return writer.finish();
}

std::string encode_symbol_locations(std::span<const NumberedLocation> locations) {
  std::size_t size = varint_size(locations.size());
  for (const NumberedLocation& location : locations) size += location_size(location);
  Writer writer(size);
  writer.varint(locations.size());
  for (const NumberedLocation& location : locations) writer.location(location);
  return writer.finish();
}

Decoded<FileMetadata> decode_file_metadata(std::string_view bytes) {
  Reader reader(bytes);
  FileMetadata metadata = reader.metadata();
  if (reader.failed()) return reader.error();
  return metadata;
}

Decoded<std::vector<Symbol>> decode_symbols(std::string_view bytes, std::string_view path) {
  // Shared by all calls of the lambda, which is how each symbol finds the start line of the one
  // before it.
  std::uint32_t previous_line = 0;
  return decode_list<Symbol>(bytes, smallest_symbol,
                             [&](Reader& reader) { return reader.symbol(path, previous_line); });
}

Decoded<std::vector<NumberedLocation>> decode_symbol_locations(std::string_view bytes) {
  return decode_list<NumberedLocation>(bytes, smallest_location, [](Reader& reader) { return reader.location(); });
}

Decoded<std::vector<EncodedLocation>> split_symbol_locations(std::string_view bytes) {
  return decode_list<EncodedLocation>(bytes, smallest_location, [](Reader& reader) { return reader.location_bytes(); });
}

std::string encode_file_number(std::uint64_t file) {
  Writer writer(varint_size(file));
  writer.varint(file);
  return writer.finish();
}

Decoded<std::uint64_t> decode_file_number(std::string_view bytes) {
  Reader reader(bytes);
  std::uint64_t number = reader.varint();
  if (reader.failed()) return reader.error();
  return number;
}

std::string encode_symbol_location(const SymbolLocation& location, std::uint64_t file) {
  // The path in location is not read; the caller vouches that file is the number of that path.
  NumberedLocation numbered{file, location.start_line, location.start_column, location.end_line, location.end_column};
  Writer writer(location_size(numbered));
  writer.location(numbered);
  return writer.finish();
}

std::string_view encoded_location_file(std::string_view element) {
  // Looks for the first byte without the continuation bit, which is the number's last. For an
  // element starting 0xAC 0x02 it stops at index 1 and two bytes are returned; the min below keeps
  // an empty or cut-off element within its own length.
  std::size_t size = 0;
  while (size < element.size() && (static_cast<std::uint8_t>(element[size]) & 0x80) != 0) ++size;
  return element.substr(0, std::min(size + 1, element.size()));
}

std::size_t joined_size(std::string_view head, std::span<const EncodedLocation> elements) {
  std::uint64_t count = elements.size();
  std::size_t size = 0;
  if (!head.empty()) {
    std::size_t head_count = count_size(head);
    count += Reader(head).varint();
    size += head.size() - head_count;
  }
  // The count is sized anew because it can widen: a head of 127 elements has a one-byte count, and
  // one more element makes it 128, which takes two bytes.
  size += varint_size(count);
  for (const EncodedLocation& element : elements) size += element.bytes.size();
  return size;
}

// Writes a new count, then the head's bytes after its old count, then the elements. Everything in
// head after the count is copied, so head has to end with its last element;
// symbol_locations_extent cuts a stored value down to that. The output must not overlap head or
// the elements, since memcpy does the copying.
void join_symbol_locations_into(std::string_view head, std::span<const EncodedLocation> elements, char* out) {
  std::uint64_t count = elements.size();
  std::size_t head_count = 0;
  if (!head.empty()) {
    head_count = count_size(head);
    count += Reader(head).varint();
  }
  std::string count_bytes = encode_file_number(count);  // a count encodes as any number does
  std::memcpy(out, count_bytes.data(), count_bytes.size());
  out += count_bytes.size();
  if (!head.empty()) {
    std::memcpy(out, head.data() + head_count, head.size() - head_count);
    out += head.size() - head_count;
  }
  for (const EncodedLocation& element : elements) {
    std::memcpy(out, element.bytes.data(), element.bytes.size());
    out += element.bytes.size();
  }
}

std::string join_symbol_locations(std::span<const EncodedLocation> elements) {
  std::string joined(joined_size({}, elements), '\0');
  join_symbol_locations_into({}, elements, joined.data());
  return joined;
}

Decoded<std::string_view> symbol_locations_extent(std::string_view bytes) {
  auto split = split_symbol_locations(bytes);
  if (!split.ok()) return DecodeError{split.error()};
  // An empty list has no last element to measure from; its extent is the count alone.
  if (split.value().empty()) return bytes.substr(0, count_size(bytes));
  std::string_view last = split.value().back().bytes;
  // The elements are views into bytes, so the end of the last one, taken relative to the start of
  // bytes, is the length of the list.
  return bytes.substr(0, static_cast<std::size_t>(last.data() + last.size() - bytes.data()));
}

bool has_location_of(std::string_view list, std::string_view file) {
  Reader reader(list);
  std::uint64_t count = reader.varint();
  for (std::uint64_t i = 0; i < count && !reader.failed(); ++i) {
    // Comparing bytes is enough, since equal numbers have equal encodings. The failure test
    // matters because a failed read returns an empty view, which would match an empty file.
    if (reader.checked_location_file() == file && !reader.failed()) return true;
  }
  return false;
}

// Walks the list once beside the wanted positions: for 2 and 5 it skips two symbols, builds one,
// skips two, builds one and stops. What follows the last wanted symbol is not read, so an error
// there goes unreported. The positions have to rise strictly: a repeated or smaller one is never
// reached, and it holds back those after it.
Decoded<std::vector<Symbol>> decode_symbols_at(std::string_view bytes, std::string_view path,
                                               std::span<const std::size_t> positions) {
  Reader reader(bytes);
  std::uint64_t count = reader.varint();
  std::vector<Symbol> symbols;
  std::uint32_t previous_line = 0;
  auto wanted = positions.begin();
  for (std::uint64_t i = 0; i < count && wanted != positions.end() && !reader.failed(); ++i) {
    if (i == *wanted) {
      symbols.push_back(reader.symbol(path, previous_line));
      ++wanted;
    } else {
      // Skipping still has to move previous_line on, or the next symbol built would get a wrong
      // start line.
      reader.skip_symbol(previous_line);
    }
  }
  if (reader.failed()) return reader.error();
  return symbols;
}

}  // namespace vantrel::lsp
