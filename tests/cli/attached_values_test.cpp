#include "cli/attached_values.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantrel::cli {
namespace {

TEST(AttachedValues, MarkedValuesReadBackAsTypedAndAttached) {
  struct Case {
    std::string word;
    std::string value;  // what CLI11 hands the option: the text after "=" of a long word, after "-o" of a short one
    std::string typed_value;
    std::optional<char> short_name;
  };
  const std::vector<Case> cases = {
      {"--org=acme", "", "acme", std::nullopt},
      {"--org=--force", "", "--force", std::nullopt},
      {"--org=", "", "", std::nullopt},
      {"--name=a=b", "", "a=b", std::nullopt},
      {"-o=acme", "", "acme", 'o'},
      {"-o=-x", "", "-x", 'o'},
      {"-o=", "", "", 'o'},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> marked = mark_attached_values({c.word});
    ASSERT_EQ(marked.size(), 1u);
    ASSERT_NE(marked[0], c.word) << c.word;
    EXPECT_EQ(as_typed(marked[0]), c.word) << c.word;
    // What follows the option's name in the marked word.
    const std::string after_name =
        c.word.starts_with("--") ? marked[0].substr(c.word.find('=') + 1) : marked[0].substr(2);
    const ValueWord value = read_value_word(after_name);
    EXPECT_TRUE(value.attached) << c.word;
    EXPECT_EQ(value.text, c.typed_value) << c.word;
    EXPECT_EQ(value.short_name, c.short_name) << c.word;
  }
}

TEST(AttachedValues, OtherWordsAndEverythingAfterADoubleDashStayAsTyped) {
  const std::vector<std::string> words = {"--org", "acme", "-o", "-vq", "--=x", "-", "=x", "--", "--org=x", "-o=y"};
  EXPECT_EQ(mark_attached_values(words), words);
  const ValueWord plain = read_value_word("acme");
  EXPECT_FALSE(plain.attached);
  EXPECT_EQ(plain.text, "acme");
  // A switch given "-d=x": CLI11 takes -d and leaves the rest of the marked word.
  const std::string rest = "-" + mark_attached_values({"-d=x"})[0].substr(2);
  EXPECT_EQ(as_typed(rest), "-d=x");
}

}  // namespace
}  // namespace vantrel::cli
