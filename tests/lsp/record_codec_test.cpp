#include "lsp/records/record_codec.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantrel::lsp {
namespace {

std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int value : values) out.push_back(static_cast<char>(value));
  return out;
}

// File 300 (two bytes: 0xAC 0x02), lines 1 to 3, columns 2 and 4.
const std::string example_location_bytes = bytes({
    0xAC, 0x02,  // file number
    1, 2,        // start line, start column
    4, 4,        // end line - start line = 2, zigzag-mapped; end column
});

NumberedLocation example_location() {
  return {300, 1, 2, 3, 4};
}

const std::string lib_path = "src/lib.rs";

Symbol full_symbol() {
  Symbol symbol;
  symbol.name = "parse";
  symbol.kind = SymbolKind::Method;
  symbol.location = {lib_path, 10, 4, 20, 5};
  symbol.reserved = "kept";
  symbol.doc_comment = "Parses.\nTwice: ü";
  symbol.visibility = "pub(crate)";
  symbol.container_name = "Parser<T>";
  return symbol;
}

Symbol bare_symbol(std::string name, std::string path, std::uint32_t line) {
  Symbol symbol;
  symbol.name = std::move(name);
  symbol.kind = SymbolKind::Unknown;
  symbol.location = {std::move(path), line, 0, line, 0};
  return symbol;
}

TEST(RecordCodec, LocationListHasTheDocumentedBytes) {
  std::vector<NumberedLocation> one = {example_location()};
  std::string expected = bytes({1}) + example_location_bytes;
  EXPECT_EQ(encode_symbol_locations(one), expected);

  auto decoded = decode_symbol_locations(expected);
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(decoded.value(), one);
}

TEST(RecordCodec, SymbolsAndMetadataRoundTrip) {
  // Lines that go back, a position at the very end of the 32-bit range, a path of its own, an
  // empty one.
  Symbol far = bare_symbol("far", lib_path, 4294967295u);
  far.location.end_line = 4294967295u;
  far.location.end_column = 4294967295u;
  std::vector<Symbol> symbols = {full_symbol(), bare_symbol("x", "", 3), far, bare_symbol("y", lib_path, 0),
                                 bare_symbol("z", "other.rs", 7)};
  symbols[1].location.end_line = 2;  // ends before it starts: kept as given
  auto decoded = decode_symbols(encode_symbols(symbols, lib_path), lib_path);
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(decoded.value(), symbols);

  for (const FileMetadata& metadata :
       {FileMetadata{std::string(64, 'a'), 1700000000, "ruby", 0xFFFFFFFFFFFFFFFFull},
        FileMetadata{"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", 1, "rust", 2},
        FileMetadata{std::string(FileMetadata::unsaved_text_hash), 0, "", 0},
        FileMetadata{std::string(64, 'A'), 3, "typescript", 4}, FileMetadata{std::string(63, 'a'), 3, "x", 4}}) {
    auto decoded_metadata = decode_file_metadata(encode_file_metadata(metadata));
    ASSERT_TRUE(decoded_metadata.ok()) << decoded_metadata.error();
    EXPECT_EQ(decoded_metadata.value(), metadata);
  }
}

TEST(RecordCodec, SizesFollowTheLayout) {
  EXPECT_EQ(encode_symbols({}, lib_path), bytes({0}));
  auto empty = decode_symbols(bytes({0}), lib_path);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty.value().empty());

  Symbol bare = bare_symbol("abc", lib_path, 0);
  bare.kind = SymbolKind::Fn;
  // count; name; kind; flags (none); start line, start column, end line, end column.
  EXPECT_EQ(encode_symbols(std::vector<Symbol>{bare}, lib_path), bytes({1, 3, 'a', 'b', 'c', 0, 0, 0, 0, 0, 0}));
  // A path other than the file's follows the flags.
  EXPECT_EQ(encode_symbols(std::vector<Symbol>{bare}, "other"),
            bytes({1, 3, 'a', 'b', 'c', 0, 1, 10, 's', 'r', 'c', '/', 'l', 'i', 'b', '.', 'r', 's', 0, 0, 0, 0}));

  // name 1+5, kind and flags 2, position 4 (line 10 as 20, column 4, 10 lines as 20, column 5);
  // optional strings 1+4, 1+17, 1+10, 1+9.
  EXPECT_EQ(encode_symbols(std::vector<Symbol>{full_symbol()}, lib_path).size(), 1u + 6 + 2 + 4 + 5 + 18 + 11 + 10);

  // The second symbol's line counts from the first's: 300 then 299 is -1, one byte.
  std::vector<Symbol> close = {bare_symbol("a", lib_path, 300), bare_symbol("b", lib_path, 299)};
  std::string encoded = encode_symbols(close, lib_path);
  EXPECT_EQ(encoded.substr(encoded.size() - 4), bytes({1, 0, 0, 0}));

  // Hash form, 32 bytes, mtime, language, indexed_at; a hash of other text as a string.
  EXPECT_EQ(encode_file_metadata(FileMetadata{std::string(64, 'f'), 1, "rust", 2}),
            bytes({1}) + std::string(32, '\xFF') + bytes({1, 4, 'r', 'u', 's', 't', 2}));
  EXPECT_EQ(encode_file_metadata(FileMetadata{}), bytes({0, 0, 0, 0, 0}));
}

TEST(RecordCodec, KindNumbersAreCheckedAgainstTheEighteenKinds) {
  std::string encoded = encode_symbols(std::vector<Symbol>{full_symbol()}, lib_path);
  std::size_t kind_offset = 1 + 1 + 5;
  ASSERT_EQ(encoded[kind_offset], static_cast<char>(SymbolKind::Method));

  encoded[kind_offset] = 17;
  auto unknown = decode_symbols(encoded, lib_path);
  ASSERT_TRUE(unknown.ok()) << unknown.error();
  EXPECT_EQ(unknown.value()[0].kind, SymbolKind::Unknown);
  EXPECT_EQ(as_str(unknown.value()[0].kind), "unknown");

  encoded[kind_offset] = 18;
  auto refused = decode_symbols(encoded, lib_path);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "invalid value: 18, expected variant index 0 <= i < 18");
}

TEST(RecordCodec, MalformedValuesAreRefusedWhole) {
  const std::string encoded = encode_symbols(std::vector<Symbol>{full_symbol()}, lib_path);
  const std::size_t flags_offset = 1 + 1 + 5 + 1;
  ASSERT_EQ(encoded[flags_offset], 30);  // the four optional strings

  auto with = [&](std::size_t offset, char value) {
    std::string changed = encoded;
    changed[offset] = value;
    return changed;
  };
  Symbol own_path = bare_symbol("a", "other.rs", 0);
  std::string equal_own_path = encode_symbols(std::vector<Symbol>{own_path}, lib_path);
  struct Case {
    std::string name;
    std::string bytes;
    std::string error_part;
  };
  const std::vector<Case> cases = {
      {"unknown flag", with(flags_offset, 32 | 30), "symbol flags"},
      {"truncated", encoded.substr(0, encoded.size() - 1), "unexpected end of input"},
      {"name not UTF-8", with(2, '\xC3'), "UTF-8"},
      // A start line before line 0: -1 from the first symbol's 0.
      {"line below zero", with(flags_offset + 1, 1), "line difference"},
      // The list's count in two bytes where one does.
      {"longer number", bytes({0x81, 0x00}) + encoded.substr(1), "more bytes than it needs"},
      {"number past 64 bits", bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02}), "beyond 64 bits"},
      {"endless number", std::string(11, '\xFF'), "beyond 64 bits"},
      // Decoded as a file of its own path: the path it carries is the file's.
      {"own path equal to the file's", equal_own_path, "equal to the file's"},
      {"huge count", bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}), "unexpected end of input"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = decode_symbols(c.bytes, c.name == "own path equal to the file's" ? "other.rs" : lib_path);
    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.error().find(c.error_part), std::string::npos) << result.error();
  }
  ASSERT_TRUE(decode_symbols(equal_own_path, lib_path).ok());

  // A column beyond 32 bits in a location.
  auto wide = decode_symbol_locations(bytes({1, 0, 0, 0x80, 0x80, 0x80, 0x80, 0x10, 0, 0}));
  ASSERT_FALSE(wide.ok());
  EXPECT_NE(wide.error().find("below 2^32"), std::string::npos) << wide.error();
  // An end line beyond 32 bits.
  EXPECT_FALSE(decode_symbol_locations(bytes({1, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0, 2, 0})).ok());

  std::string hex_hash = encode_file_metadata(FileMetadata{std::string(64, '0'), 1, "rust", 2});
  std::string as_text = bytes({0, 64}) + std::string(64, '0') + hex_hash.substr(33);
  for (const std::string& bad : {bytes({2}) + hex_hash.substr(1), as_text, hex_hash.substr(0, 20), std::string()}) {
    EXPECT_FALSE(decode_file_metadata(bad).ok());
  }
  ASSERT_TRUE(decode_file_metadata(hex_hash).ok());
}

TEST(RecordCodec, TrailingBytesAreIgnored) {
  std::string encoded = bytes({1}) + example_location_bytes + "trailing garbage";
  auto decoded = decode_symbol_locations(encoded);
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(decoded.value(), std::vector<NumberedLocation>{example_location()});

  auto metadata = decode_file_metadata(encode_file_metadata({"h", 1, "rust", 2}) + "xyz");
  ASSERT_TRUE(metadata.ok());
  EXPECT_EQ(metadata.value().language, "rust");

  auto number = decode_file_number(encode_file_number(300) + "x");
  ASSERT_TRUE(number.ok());
  EXPECT_EQ(number.value(), 300u);
}

// Changing a list as bytes (split, drop, append, join) must write what decoding, changing and
// encoding writes, and refuse exactly the values that decoding refuses.
TEST(RecordCodec, ListsChangedAsBytesMatchDecodedLists) {
  std::vector<NumberedLocation> stored = {
      {1, 1, 2, 3, 4}, {200, 5, 6, 7, 8}, {0, 0, 0, 0, 0}, {1, 9, 9, 9, 9}, {1u << 20, 4294967295u, 1, 2, 3}};
  auto location_of = [](const NumberedLocation& l) {
    return SymbolLocation{"ignored", l.start_line, l.start_column, l.end_line, l.end_column};
  };
  std::string encoded = encode_symbol_locations(stored);
  std::string with_trailing = encoded + "trailing";  // the elements point into it
  auto split = split_symbol_locations(with_trailing);
  ASSERT_TRUE(split.ok()) << split.error();
  ASSERT_EQ(split.value().size(), stored.size());
  for (std::size_t i = 0; i < stored.size(); ++i) {
    EXPECT_EQ(split.value()[i].file, encode_file_number(stored[i].file)) << i;
    EXPECT_EQ(split.value()[i].bytes, encode_symbol_location(location_of(stored[i]), stored[i].file)) << i;
    EXPECT_EQ(encoded_location_file(split.value()[i].bytes), split.value()[i].file) << i;
  }
  EXPECT_EQ(join_symbol_locations(split.value()), encoded);

  // Take file 1 out and append a new location of it, both ways.
  NumberedLocation added{1, 11, 0, 12, 1};
  std::string added_bytes = encode_symbol_location(location_of(added), added.file);
  std::string file_one = encode_file_number(1);
  std::vector<EncodedLocation> as_bytes = split.value();
  std::erase_if(as_bytes, [&](const EncodedLocation& l) { return l.file == file_one; });
  as_bytes.push_back({encoded_location_file(added_bytes), added_bytes});
  EXPECT_EQ(as_bytes.back().file, file_one);
  std::vector<NumberedLocation> as_records = stored;
  std::erase_if(as_records, [](const NumberedLocation& l) { return l.file == 1; });
  as_records.push_back(added);
  EXPECT_EQ(join_symbol_locations(as_bytes), encode_symbol_locations(as_records));
  EXPECT_EQ(join_symbol_locations({}), encode_symbol_locations({}));

  // A stored list kept whole (what follows its elements left out) with elements appended.
  auto extent = symbol_locations_extent(with_trailing);
  ASSERT_TRUE(extent.ok()) << extent.error();
  EXPECT_EQ(extent.value(), encoded);
  std::string empty_list = encode_symbol_locations({});
  std::string empty_with_trailing = empty_list + "x";
  auto empty_extent = symbol_locations_extent(empty_with_trailing);
  ASSERT_TRUE(empty_extent.ok());
  EXPECT_EQ(empty_extent.value(), empty_list);
  std::vector<EncodedLocation> appended = {{encoded_location_file(added_bytes), added_bytes}};
  std::vector<NumberedLocation> stored_then_added = stored;
  stored_then_added.push_back(added);
  // A list of 127 elements, whose count takes two bytes once one more is appended.
  std::vector<NumberedLocation> long_list(127, NumberedLocation{3, 1, 1, 1, 1});
  std::string long_encoded = encode_symbol_locations(long_list);
  std::vector<NumberedLocation> long_then_added = long_list;
  long_then_added.push_back(added);
  struct JoinCase {
    std::string_view head;
    std::span<const EncodedLocation> elements;
    std::string expected;
  };
  for (const JoinCase& c :
       {JoinCase{extent.value(), appended, encode_symbol_locations(stored_then_added)},
        JoinCase{extent.value(), {}, encoded}, JoinCase{{}, split.value(), encoded},
        JoinCase{empty_extent.value(), appended, encode_symbol_locations({{added}})}, JoinCase{{}, {}, empty_list},
        JoinCase{long_encoded, appended, encode_symbol_locations(long_then_added)}}) {
    std::string out(joined_size(c.head, c.elements), '?');
    join_symbol_locations_into(c.head, c.elements, out.data());
    EXPECT_EQ(out, c.expected);
  }
  for (std::uint64_t file : {1ull, 200ull, 0ull, 1ull << 20}) {
    EXPECT_TRUE(has_location_of(encoded, encode_file_number(file))) << file;
  }
  for (std::uint64_t file : {2ull, 72ull, 1ull << 21, 1ull << 40}) {
    EXPECT_FALSE(has_location_of(encoded, encode_file_number(file))) << file;
  }
  EXPECT_FALSE(has_location_of(empty_list, encode_file_number(0)));

  std::string one = bytes({1}) + example_location_bytes;
  std::string two_counted = one;
  two_counted[0] = 2;
  std::string longer_file = bytes({1, 0x80, 0}) + example_location_bytes.substr(2);
  for (const std::string& bad : {two_counted, one.substr(0, one.size() - 1), one.substr(0, 2), longer_file,
                                 bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F})}) {
    auto refused = split_symbol_locations(bad);
    auto decoded = decode_symbol_locations(bad);
    ASSERT_FALSE(decoded.ok());
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), decoded.error());
  }
}

TEST(RecordCodec, ByNameKeysSeparateKinds) {
  Symbol function{"parse", SymbolKind::Fn, {}, {}, {}, {}, {}};
  Symbol method{"parse", SymbolKind::Method, {}, {}, {}, {}, {}};
  Symbol colon{"a:b", SymbolKind::EnumMember, {}, {}, {}, {}, {}};
  EXPECT_EQ(function.name_key(), "parse:fn");
  EXPECT_EQ(method.name_key(), "parse:method");
  EXPECT_EQ(colon.name_key(), "a:b:enum_member");
}

TEST(RecordCodec, SelectedSymbolsDecodeAsInTheWholeList) {
  // The lines go up and down, and one symbol has a path of its own: each selected symbol's
  // line and path come out as in the whole list although the ones before it were stepped over.
  std::vector<Symbol> symbols = {full_symbol(), bare_symbol("x", lib_path, 900), full_symbol(),
                                 bare_symbol("y", "elsewhere.rs", 2), bare_symbol("z", lib_path, 70000)};
  symbols[2].name = "third";
  std::string encoded = encode_symbols(symbols, lib_path);
  std::vector<std::size_t> positions = {1, 2, 4, 9};
  auto decoded = decode_symbols_at(encoded, lib_path, positions);
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(decoded.value(), (std::vector<Symbol>{symbols[1], symbols[2], symbols[4]}));

  // A broken symbol that is stepped over still fails the list.
  std::string broken = encoded;
  broken[1 + 1 + 5 + 1] = 64;  // the first symbol's flags
  EXPECT_FALSE(decode_symbols_at(broken, lib_path, positions).ok());
  EXPECT_FALSE(decode_symbols_at(encoded.substr(0, encoded.size() - 3), lib_path, std::vector<std::size_t>{4}).ok());
}

}  // namespace
}  // namespace vantrel::lsp
