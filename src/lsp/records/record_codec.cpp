#include "lsp/records/record_codec.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>

#include "text/utf8.hpp"

namespace vantrel::lsp {

namespace {

constexpr std::size_t u32_size = 4;
constexpr std::size_t u64_size = 8;

// ---- sizes -------------------------------------------------------------------------------

std::size_t string_size(const std::string& text) {
  return u64_size + text.size();
}

std::size_t optional_size(const std::optional<std::string>& text) {
  return text ? 1 + string_size(*text) : 1;
}

std::size_t location_size(const SymbolLocation& location) {
  return string_size(location.path) + 4 * u32_size;
}

std::size_t symbol_size(const Symbol& symbol) {
  return string_size(symbol.name) + u32_size + location_size(symbol.location) + optional_size(symbol.reserved) +
         optional_size(symbol.doc_comment) + optional_size(symbol.visibility) + optional_size(symbol.container_name);
}

std::size_t metadata_size(const FileMetadata& metadata) {
  return string_size(metadata.hash) + u64_size + string_size(metadata.language) + u64_size;
}

// ---- writing -----------------------------------------------------------------------------

// Writes into a buffer that was sized exactly beforehand.
class Writer {
 public:
  explicit Writer(std::size_t size) { buffer_.resize(size); }

  void u32(std::uint32_t value) { little_endian(value, u32_size); }
  void u64(std::uint64_t value) { little_endian(value, u64_size); }

  void string(const std::string& text) {
    u64(text.size());
    std::memcpy(buffer_.data() + offset_, text.data(), text.size());
    offset_ += text.size();
  }

  void bytes(std::string_view raw) {
    std::memcpy(buffer_.data() + offset_, raw.data(), raw.size());
    offset_ += raw.size();
  }

  void optional(const std::optional<std::string>& text) {
    buffer_[offset_++] = text ? '\1' : '\0';
    if (text) string(*text);
  }

  void location(const SymbolLocation& location) {
    string(location.path);
    u32(location.start_line);
    u32(location.start_column);
    u32(location.end_line);
    u32(location.end_column);
  }

  void symbol(const Symbol& symbol) {
    string(symbol.name);
    u32(static_cast<std::uint32_t>(symbol.kind));
    location(symbol.location);
    optional(symbol.reserved);
    optional(symbol.doc_comment);
    optional(symbol.visibility);
    optional(symbol.container_name);
  }

  std::string finish() { return std::move(buffer_); }

 private:
  void little_endian(std::uint64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) {
      buffer_[offset_++] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
  }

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
  DecodeError error() const { return {*error_}; }
  std::size_t remaining() const { return bytes_.size() - offset_; }

  std::uint32_t u32() { return static_cast<std::uint32_t>(little_endian(u32_size)); }
  std::uint64_t u64() { return little_endian(u64_size); }

  std::string string() { return std::string(string_view()); }

  // A string's bytes inside the input; empty once reading failed.
  std::string_view string_view() {
    std::uint64_t length = u64();
    if (failed() || !need(length)) return {};
    std::string_view text = bytes_.substr(offset_, static_cast<std::size_t>(length));
    offset_ += text.size();
    if (!text::is_valid_utf8(text)) {
      fail("invalid UTF-8 in string");
      return {};
    }
    return text;
  }

  std::optional<std::string> optional() {
    if (!need(1)) return std::nullopt;
    auto tag = static_cast<unsigned char>(bytes_[offset_++]);
    if (tag == 0) return std::nullopt;
    if (tag != 1) {
      fail(fmt::format("invalid value: {}, expected an option tag of 0 or 1", tag));
      return std::nullopt;
    }
    return string();
  }

  SymbolKind kind() {
    std::uint32_t value = u32();
    if (failed()) return SymbolKind::Unknown;
    std::optional<SymbolKind> kind = symbol_kind_from_value(value);
    if (!kind) {
      fail(fmt::format("invalid value: {}, expected variant index 0 <= i < {}", value, symbol_kind_count));
      return SymbolKind::Unknown;
    }
    return *kind;
  }

  // The path of the location element at the offset, which is stepped over, in a list that
  // was checked before: only the lengths are checked again.
  std::string_view checked_location_path() {
    std::uint64_t length = u64();
    if (failed() || !need(length) || !need(length + 4 * u32_size)) return {};
    std::string_view path = bytes_.substr(offset_, static_cast<std::size_t>(length));
    offset_ += path.size() + 4 * u32_size;
    return path;
  }

  // A location's element as bytes, checked as `location` checks it.
  EncodedLocation location_bytes() {
    std::size_t start = offset_;
    std::string_view path = string_view();
    for (int i = 0; i < 4; ++i) u32();  // as `location` reads them, for the same errors
    if (failed()) return {};
    return {path, bytes_.substr(start, offset_ - start)};
  }

  SymbolLocation location() {
    SymbolLocation location;
    location.path = string();
    location.start_line = u32();
    location.start_column = u32();
    location.end_line = u32();
    location.end_column = u32();
    return location;
  }

  Symbol symbol() {
    Symbol symbol;
    symbol.name = string();
    symbol.kind = kind();
    symbol.location = location();
    symbol.reserved = optional();
    symbol.doc_comment = optional();
    symbol.visibility = optional();
    symbol.container_name = optional();
    return symbol;
  }

  // Steps over an encoded symbol without building it.
  void skip_symbol() {
    skip_string();  // name
    u32();          // kind
    skip_string();  // location path
    skip(4 * u32_size);
    for (int i = 0; i < 4; ++i) skip_optional();
  }

  FileMetadata metadata() {
    FileMetadata metadata;
    metadata.hash = string();
    metadata.mtime = u64();
    metadata.language = string();
    metadata.indexed_at = u64();
    return metadata;
  }

 private:
  void skip(std::uint64_t count) {
    if (need(count)) offset_ += static_cast<std::size_t>(count);
  }

  void skip_string() { skip(u64()); }

  void skip_optional() {
    if (!need(1)) return;
    auto tag = static_cast<unsigned char>(bytes_[offset_++]);
    if (tag == 1) skip_string();
    if (tag > 1) fail(fmt::format("invalid value: {}, expected an option tag of 0 or 1", tag));
  }

  bool need(std::uint64_t count) {
    if (failed()) return false;
    if (count > remaining()) {
      fail(fmt::format("unexpected end of input: {} more bytes needed, {} left", count, remaining()));
      return false;
    }
    return true;
  }

  std::uint64_t little_endian(std::size_t width) {
    if (!need(width)) return 0;
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
      value |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes_[offset_ + i])) << (8 * i);
    }
    offset_ += width;
    return value;
  }

  void fail(std::string message) {
    if (!error_) error_ = std::move(message);
  }

  std::string_view bytes_;
  std::size_t offset_ = 0;
  std::optional<std::string> error_;
};

// A list: the u64 count, then the elements. `smallest_element` bounds the reservation, so a
// corrupt count cannot make the decoder allocate more than the input could hold.
template <typename T, typename ReadElement>
Decoded<std::vector<T>> decode_list(std::string_view bytes, std::size_t smallest_element, ReadElement read_element) {
  Reader reader(bytes);
  std::uint64_t count = reader.u64();
  std::vector<T> elements;
  if (!reader.failed()) {
    elements.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(count, reader.remaining() / smallest_element)));
  }
  for (std::uint64_t i = 0; i < count && !reader.failed(); ++i) {
    elements.push_back(read_element(reader));
  }
  if (reader.failed()) return reader.error();
  return elements;
}

template <typename T, typename SizeOf, typename WriteElement>
std::string encode_list(std::span<const T> elements, SizeOf size_of, WriteElement write) {
  std::size_t size = u64_size;
  for (const T& element : elements) size += size_of(element);
  Writer writer(size);
  writer.u64(elements.size());
  for (const T& element : elements) write(writer, element);
  return writer.finish();
}

// The smallest encodings: a location with an empty path, a symbol with an empty name and
// path and four absent optional strings.
constexpr std::size_t smallest_location = u64_size + 4 * u32_size;
constexpr std::size_t smallest_symbol = u64_size + u32_size + smallest_location + 4;

}  // namespace

std::string encode_file_metadata(const FileMetadata& metadata) {
  Writer writer(metadata_size(metadata));
  writer.string(metadata.hash);
  writer.u64(metadata.mtime);
  writer.string(metadata.language);
  writer.u64(metadata.indexed_at);
  return writer.finish();
}

std::string encode_symbols(std::span<const Symbol> symbols) {
  return encode_list(symbols, symbol_size, [](Writer& writer, const Symbol& symbol) { writer.symbol(symbol); });
}

std::string encode_symbol_locations(std::span<const SymbolLocation> locations) {
  return encode_list(locations, location_size,
                     [](Writer& writer, const SymbolLocation& location) { writer.location(location); });
}

Decoded<FileMetadata> decode_file_metadata(std::string_view bytes) {
  Reader reader(bytes);
  FileMetadata metadata = reader.metadata();
  if (reader.failed()) return reader.error();
  return metadata;
}

Decoded<std::vector<Symbol>> decode_symbols(std::string_view bytes) {
  return decode_list<Symbol>(bytes, smallest_symbol, [](Reader& reader) { return reader.symbol(); });
}

Decoded<std::vector<SymbolLocation>> decode_symbol_locations(std::string_view bytes) {
  return decode_list<SymbolLocation>(bytes, smallest_location, [](Reader& reader) { return reader.location(); });
}

Decoded<std::vector<EncodedLocation>> split_symbol_locations(std::string_view bytes) {
  return decode_list<EncodedLocation>(bytes, smallest_location, [](Reader& reader) { return reader.location_bytes(); });
}

std::string encode_symbol_location(const SymbolLocation& location) {
  Writer writer(location_size(location));
  writer.location(location);
  return writer.finish();
}

std::string_view encoded_location_path(std::string_view element, const SymbolLocation& location) {
  return element.substr(u64_size, location.path.size());
}

std::size_t joined_size(std::string_view head, std::span<const EncodedLocation> elements) {
  std::size_t size = std::max(head.size(), u64_size);
  for (const EncodedLocation& element : elements) size += element.bytes.size();
  return size;
}

void join_symbol_locations_into(std::string_view head, std::span<const EncodedLocation> elements, char* out) {
  std::uint64_t count = elements.size();
  if (!head.empty()) count += Reader(head).u64();
  for (std::size_t i = 0; i < u64_size; ++i) *out++ = static_cast<char>((count >> (8 * i)) & 0xFF);
  if (!head.empty()) {
    std::memcpy(out, head.data() + u64_size, head.size() - u64_size);
    out += head.size() - u64_size;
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
  if (split.value().empty()) return bytes.substr(0, u64_size);
  std::string_view last = split.value().back().bytes;
  return bytes.substr(0, static_cast<std::size_t>(last.data() + last.size() - bytes.data()));
}

bool has_location_of(std::string_view list, std::string_view path) {
  Reader reader(list);
  std::uint64_t count = reader.u64();
  for (std::uint64_t i = 0; i < count && !reader.failed(); ++i) {
    if (reader.checked_location_path() == path && !reader.failed()) return true;
  }
  return false;
}

Decoded<std::vector<Symbol>> decode_symbols_at(std::string_view bytes, std::span<const std::size_t> positions) {
  Reader reader(bytes);
  std::uint64_t count = reader.u64();
  std::vector<Symbol> symbols;
  auto wanted = positions.begin();
  for (std::uint64_t i = 0; i < count && wanted != positions.end() && !reader.failed(); ++i) {
    if (i == *wanted) {
      symbols.push_back(reader.symbol());
      ++wanted;
    } else {
      reader.skip_symbol();
    }
  }
  if (reader.failed()) return reader.error();
  return symbols;
}

}  // namespace vantrel::lsp
