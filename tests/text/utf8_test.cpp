#include "text/utf8.hpp"

#include <gtest/gtest.h>
#include <utf8proc.h>

#include <string>
#include <vector>

namespace vantrel::text {
namespace {

TEST(Utf8, AcceptsWellFormedText) {
  for (const char* good : {"", "plain ascii", "plain \xC3\xBC \xE2\x82\xAC \xF0\x9D\x84\x9E", "\xF4\x8F\xBF\xBF",
                           "caf\xC3\xA9 \xF0\x9F\x98\x80", "\xEF\xBF\xBE"}) {
    EXPECT_TRUE(is_valid_utf8(good)) << good;
  }
}

TEST(Utf8, RejectsBrokenSequencesWhereverTheyStand) {
  const char* broken[] = {
      "\xFF",              // never a lead byte
      "\xC3",              // truncated at the end
      "trunc\xE2\x9C",     //
      "\xC0\xAF",          // overlong "/"
      "\xE0\x80\xAF",      // overlong, three bytes
      "\xED\xA0\x80",      // an encoded surrogate
      "\xF4\x90\x80\x80",  // above U+10FFFF
      "\x80",              // a lone continuation byte
      "\xE2\x28\xA1",      // a lead byte followed by ASCII
  };
  // Behind zero to nine ASCII bytes, so that each also starts inside or after an ASCII block.
  for (const char* bad : broken) {
    for (std::size_t padding = 0; padding < 10; ++padding) {
      std::string text = std::string(padding, 'a') + bad;
      EXPECT_FALSE(is_valid_utf8(text)) << text;
      EXPECT_FALSE(is_valid_utf8(text + "bcdefghij")) << text;
    }
  }
}

// utf8proc's decoder is the reference: a two- or three-byte text is well-formed exactly when it
// decodes into code points that use every byte.
bool reference_is_valid(const std::string& text) {
  auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  auto remaining = static_cast<utf8proc_ssize_t>(text.size());
  while (remaining > 0) {
    utf8proc_int32_t code_point = 0;
    utf8proc_ssize_t used = utf8proc_iterate(bytes, remaining, &code_point);
    if (used <= 0) return false;
    bytes += used;
    remaining -= used;
  }
  return true;
}

TEST(Utf8, AgreesWithUtf8procOnEveryLeadAndSecondByte) {
  const unsigned char thirds[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xFF};
  for (int lead = 0; lead < 256; ++lead) {
    for (int second = 0; second < 256; ++second) {
      std::string text{static_cast<char>(lead), static_cast<char>(second)};
      ASSERT_EQ(is_valid_utf8(text), reference_is_valid(text)) << lead << " " << second;
      for (unsigned char third : thirds) {
        for (unsigned char fourth : {0x41, 0x80, 0xBF}) {
          std::string longer = text + static_cast<char>(third) + static_cast<char>(fourth);
          ASSERT_EQ(is_valid_utf8(longer), reference_is_valid(longer)) << lead << " " << second << " " << +third;
        }
      }
    }
  }
}

TEST(Utf8, LossyDecodingReplacesEachMaximalInvalidPart) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"a\xE2\x82"
       "b",
       "a\xEF\xBF\xBD"
       "b"},  // a truncated sequence is one replacement
      {"\xE2\x82", "\xEF\xBF\xBD"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // neither byte can start a prefix
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xF0\x9F\x98"
       "\xF0\x9F\x98\x80",
       "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_utf8_lossy(c.bytes), c.text) << c.bytes;
}

TEST(Utf8, DecodesOneCharacterAtATime) {
  const std::string text = "a\xC3\xA9\xF0\x9F\x98\x80\xE2\x82";
  std::vector<DecodedCharacter> read;
  for (std::size_t at = 0; at < text.size(); at += read.back().length) read.push_back(decode_utf8_at(text, at));
  ASSERT_EQ(read.size(), 5u);
  EXPECT_EQ(read[0].code_point, U'a');
  EXPECT_EQ(read[1].code_point, U'\u00E9');
  EXPECT_EQ(read[2].code_point, U'\U0001F600');
  EXPECT_EQ(read[2].length, 4u);
  for (std::size_t i : {3, 4}) {  // a truncated sequence: each byte is one replacement
    EXPECT_FALSE(read[i].valid);
    EXPECT_EQ(read[i].code_point, U'\uFFFD');
    EXPECT_EQ(read[i].length, 1u);
  }
}

TEST(Utf8, EncodesEveryLength) {
  std::string out;
  for (char32_t code_point : {U'A', U'\u00E9', U'\u20AC', U'\U0001F600', U'\U0010FFFF'}) append_utf8(out, code_point);
  EXPECT_EQ(out, "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF");
}

TEST(Utf8, PrefixNeverSplitsACharacter) {
  EXPECT_EQ(utf8_prefix("short", 10), "short");
  EXPECT_EQ(utf8_prefix("abcdef", 3), "abc");
  EXPECT_EQ(utf8_prefix("ab\xE2\x82\xAC", 4), "ab");  // the euro sign would be cut
  EXPECT_EQ(utf8_prefix("ab\xE2\x82\xAC", 5), "ab\xE2\x82\xAC");
  EXPECT_EQ(utf8_prefix("\xE2\x82\xAC", 2), "");
}

TEST(Utf8, CharactersCountedAndTakenByCodePoint) {
  EXPECT_EQ(character_count(""), 0u);
  EXPECT_EQ(character_count("a\xE2\x82\xAC\xC3\xA9"), 3u);
  EXPECT_EQ(first_characters("a\xE2\x82\xAC\xC3\xA9", 2), "a\xE2\x82\xAC");
  EXPECT_EQ(first_characters("a\xE2\x82\xAC", 0), "");
  EXPECT_EQ(first_characters("ab", 8), "ab");
}

}  // namespace
}  // namespace vantrel::text
