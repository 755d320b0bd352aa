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

const std::string example_location_bytes = bytes({
    0x04, 0,   0,   0,   0, 0, 0, 0,  // path length
    'a',  '.', 'r', 's',              // path
    1,    0,   0,   0,   2, 0, 0, 0,  // start line, start column
    3,    0,   0,   0,   4, 0, 0, 0,  // end line, end column
});

SymbolLocation example_location() {
  return {"a.rs", 1, 2, 3, 4};
}

Symbol full_symbol() {
  Symbol symbol;
  symbol.name = "parse";
  symbol.kind = SymbolKind::Method;
  symbol.location = {"src/lib.rs", 10, 4, 20, 5};
  symbol.reserved = "kept";
  symbol.doc_comment = "Parses.\nTwice: ü";
  symbol.visibility = "pub(crate)";
  symbol.container_name = "Parser<T>";
  return symbol;
}

TEST(RecordCodec, LocationListHasTheDocumentedBytes) {
  std::vector<SymbolLocation> one = {example_location()};
  std::string expected = bytes({1, 0, 0, 0, 0, 0, 0, 0}) + example_location_bytes;
  EXPECT_EQ(encode_symbol_locations(one), expected);

  auto decoded = decode_symbol_locations(expected);
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(decoded.value(), one);
}

TEST(RecordCodec, SymbolsAndMetadataRoundTrip) {
  Symbol bare;
  bare.name = "x";
  bare.kind = SymbolKind::Unknown;
  bare.location = {"", 0, 0, 0, 0};
  std::vector<Symbol> symbols = {full_symbol(), bare};
  auto decoded = decode_symbols(encode_symbols(symbols));
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(decoded.value(), symbols);

  FileMetadata metadata{std::string(64, 'a'), 1700000000, "ruby", 0xFFFFFFFFFFFFFFFFull};
  auto decoded_metadata = decode_file_metadata(encode_file_metadata(metadata));
  ASSERT_TRUE(decoded_metadata.ok()) << decoded_metadata.error();
  EXPECT_EQ(decoded_metadata.value(), metadata);
}

TEST(RecordCodec, SizesFollowTheLayout) {
  EXPECT_EQ(encode_symbols({}), std::string(8, '\0'));
  auto empty = decode_symbols(std::string(8, '\0'));
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty.value().empty());

  Symbol bare;
  bare.name = "abc";
  bare.location.path = "pq";
  std::string encoded = encode_symbols(std::vector<Symbol>{bare});
  ASSERT_EQ(encoded.size(), 8u + 40 + 3 + 2);
  EXPECT_EQ(encoded.substr(encoded.size() - 4), std::string(4, '\0'));  // four absent tags

  // name 5, path 10; optional strings 9+4, 9+17, 9+10, 9+9.
  EXPECT_EQ(encode_symbols(std::vector<Symbol>{full_symbol()}).size(), 8u + 36 + 5 + 10 + 13 + 26 + 19 + 18);

  EXPECT_EQ(encode_file_metadata(FileMetadata{}).size(), 32u);
}

TEST(RecordCodec, KindNumbersAreCheckedAgainstTheEighteenKinds) {
  std::string encoded = encode_symbols(std::vector<Symbol>{full_symbol()});
  std::size_t kind_offset = 8 + 8 + 5;

  encoded[kind_offset] = 17;
  auto unknown = decode_symbols(encoded);
  ASSERT_TRUE(unknown.ok()) << unknown.error();
  EXPECT_EQ(unknown.value()[0].kind, SymbolKind::Unknown);
  EXPECT_EQ(as_str(unknown.value()[0].kind), "unknown");

  encoded[kind_offset] = 18;
  auto refused = decode_symbols(encoded);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "invalid value: 18, expected variant index 0 <= i < 18");
}

TEST(RecordCodec, MalformedValuesAreRefusedWhole) {
  std::string encoded = encode_symbols(std::vector<Symbol>{full_symbol()});
  std::size_t reserved_tag = 8 + 8 + 5 + 4 + 8 + 10 + 16;
  ASSERT_EQ(encoded[reserved_tag], '\1');

  std::string bad_tag = encoded;
  bad_tag[reserved_tag] = 2;
  auto tag_result = decode_symbols(bad_tag);
  ASSERT_FALSE(tag_result.ok());
  EXPECT_NE(tag_result.error().find("2"), std::string::npos) << tag_result.error();

  // A path length one byte longer than what remains of the value.
  std::string overrun = example_location_bytes;
  overrun[0] = static_cast<char>(overrun.size() - 8 + 1);
  auto overrun_result = decode_symbol_locations(bytes({1, 0, 0, 0, 0, 0, 0, 0}) + overrun);
  ASSERT_FALSE(overrun_result.ok());
  EXPECT_NE(overrun_result.error().find("unexpected end of input"), std::string::npos);

  std::string truncated = encoded.substr(0, encoded.size() - 1);
  EXPECT_FALSE(decode_symbols(truncated).ok());

  std::string not_utf8 = encoded;
  not_utf8[8 + 8] = '\xC3';  // first byte of the name "parse" becomes a cut-off sequence
  auto utf8_result = decode_symbols(not_utf8);
  ASSERT_FALSE(utf8_result.ok());
  EXPECT_NE(utf8_result.error().find("UTF-8"), std::string::npos);

  // A count far beyond the input fails without trying to hold that many elements.
  std::string huge_count = bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F});
  EXPECT_FALSE(decode_symbol_locations(huge_count).ok());
  EXPECT_FALSE(decode_file_metadata(std::string(31, '\0')).ok());
}

TEST(RecordCodec, TrailingBytesAreIgnored) {
  std::string encoded = bytes({1, 0, 0, 0, 0, 0, 0, 0}) + example_location_bytes + "trailing garbage";
  auto decoded = decode_symbol_locations(encoded);
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(decoded.value(), std::vector<SymbolLocation>{example_location()});

  auto metadata = decode_file_metadata(encode_file_metadata({"h", 1, "rust", 2}) + "xyz");
  ASSERT_TRUE(metadata.ok());
  EXPECT_EQ(metadata.value().language, "rust");
}

// Changing a list as bytes (split, drop, append, join) must write what decoding, changing and
// encoding writes, and refuse exactly the values that decoding refuses.
TEST(RecordCodec, ListsChangedAsBytesMatchDecodedLists) {
  std::vector<SymbolLocation> stored = {{"a.rs", 1, 2, 3, 4},
                                        {"dir/b.rb", 5, 6, 7, 8},
                                        {"", 0, 0, 0, 0},
                                        {"a.rs", 9, 9, 9, 9},
                                        {"ü.ts", 4294967295u, 1, 2, 3}};
  std::string encoded = encode_symbol_locations(stored);
  std::string with_trailing = encoded + "trailing";  // the elements point into it
  auto split = split_symbol_locations(with_trailing);
  ASSERT_TRUE(split.ok()) << split.error();
  ASSERT_EQ(split.value().size(), stored.size());
  for (std::size_t i = 0; i < stored.size(); ++i) {
    EXPECT_EQ(split.value()[i].path, stored[i].path);
    EXPECT_EQ(split.value()[i].bytes, encode_symbol_location(stored[i])) << i;
  }
  EXPECT_EQ(join_symbol_locations(split.value()), encoded);

  // Take "a.rs" out and append a new location, both ways.
  SymbolLocation added{"a.rs", 11, 0, 12, 1};
  std::string added_bytes = encode_symbol_location(added);
  std::vector<EncodedLocation> as_bytes = split.value();
  std::erase_if(as_bytes, [](const EncodedLocation& l) { return l.path == "a.rs"; });
  as_bytes.push_back({encoded_location_path(added_bytes, added), added_bytes});
  EXPECT_EQ(as_bytes.back().path, "a.rs");
  std::vector<SymbolLocation> as_records = stored;
  std::erase_if(as_records, [](const SymbolLocation& l) { return l.path == "a.rs"; });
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
  std::vector<EncodedLocation> appended = {{encoded_location_path(added_bytes, added), added_bytes}};
  std::vector<SymbolLocation> stored_then_added = stored;
  stored_then_added.push_back(added);
  struct JoinCase {
    std::string_view head;
    std::span<const EncodedLocation> elements;
    std::string expected;
  };
  for (const JoinCase& c :
       {JoinCase{extent.value(), appended, encode_symbol_locations(stored_then_added)},
        JoinCase{extent.value(), {}, encoded}, JoinCase{{}, split.value(), encoded},
        JoinCase{empty_extent.value(), appended, encode_symbol_locations({{added}})}, JoinCase{{}, {}, empty_list}}) {
    std::string out(joined_size(c.head, c.elements), '?');
    join_symbol_locations_into(c.head, c.elements, out.data());
    EXPECT_EQ(out, c.expected);
  }
  for (std::string_view path : {"a.rs", "dir/b.rb", "", "ü.ts"}) EXPECT_TRUE(has_location_of(encoded, path)) << path;
  for (std::string_view path : {"b.rb", "a.r", "a.rs ", "dir"}) EXPECT_FALSE(has_location_of(encoded, path)) << path;
  EXPECT_FALSE(has_location_of(empty_list, ""));

  std::string one = bytes({1, 0, 0, 0, 0, 0, 0, 0}) + example_location_bytes;
  std::string overrun = one;
  overrun[8] = static_cast<char>(example_location_bytes.size() - 8 + 1);
  std::string not_utf8 = one;
  not_utf8[16] = '\xC3';
  std::string two_counted = one;
  two_counted[0] = 2;
  for (const std::string& bad : {overrun, not_utf8, two_counted, one.substr(0, one.size() - 1), one.substr(0, 5),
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

}  // namespace
}  // namespace vantrel::lsp

namespace vantrel::lsp {
namespace {

TEST(RecordCodec, SelectedSymbolsDecodeAsInTheWholeList) {
  Symbol bare{"x", SymbolKind::Unknown, {"", 0, 0, 0, 0}};
  std::vector<Symbol> symbols = {full_symbol(), bare, full_symbol(), bare};
  symbols[2].name = "third";
  std::string encoded = encode_symbols(symbols);
  std::vector<std::size_t> positions = {1, 2, 9};
  auto decoded = decode_symbols_at(encoded, positions);
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(decoded.value(), (std::vector<Symbol>{bare, symbols[2]}));

  // A broken symbol that is stepped over still fails the list.
  std::string broken = encoded;
  broken[8 + 8 + 5 + 4 + 8 + 10 + 16] = 7;  // the first symbol's first option tag
  EXPECT_FALSE(decode_symbols_at(broken, positions).ok());
  EXPECT_FALSE(decode_symbols_at(encoded.substr(0, encoded.size() - 3), std::vector<std::size_t>{3}).ok());
}

}  // namespace
}  // namespace vantrel::lsp
