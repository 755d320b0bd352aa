// The frontmatter block of synchronised files.

#include "services/sync/frontmatter.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "errors/app_error.hpp"

namespace vantrel::services::resource_sync {
namespace {

namespace fs = std::filesystem;

// Collects log messages as "component message" lines. The sink captures this, so the object must
// outlive each sink and stay where it is.
struct Logged {
  std::vector<std::string> lines;
  std::function<void(std::string_view, std::string_view)> sink() {
    return [this](std::string_view component, std::string_view message) {
      lines.push_back(std::string(component) + " " + std::string(message));
    };
  }
};

// Merges with a throwaway log, for tests that look only at the resulting text.
std::string merged(std::string_view content, std::string_view version = "v1", std::string_view hash = "abc") {
  Logged log;
  return merge_frontmatter(content, version, hash, log.sink());
}

// Content without frontmatter is set off from the new block by a blank line, and empty content
// gets the same blank line. Where frontmatter already exists, the body follows the closing fence
// directly.
TEST(MergeFrontmatter, AddsTheBlockBeforeContentWithoutFrontmatter) {
  EXPECT_EQ(merged("# Reviewer\nBe kind.\n"),
            "---\nvantrel:\n  version_hash: v1\n  content_hash: abc\n---\n\n# Reviewer\nBe kind.\n");
  EXPECT_EQ(merged(""), "---\nvantrel:\n  version_hash: v1\n  content_hash: abc\n---\n\n");
}

TEST(MergeFrontmatter, KeepsTheServiceKeysInOrderAndTheBody) {
  struct Case {
    std::string content;
    std::string expected;
  };
  const std::string block = "vantrel:\n  version_hash: v1\n  content_hash: abc\n";
  // The YAML is parsed and written anew, so the values survive but the layout may not: the inline
  // list [Read, Grep] comes back as one item per line. Key order is kept, as zeta before alpha
  // shows, and a new block goes after the existing keys.
  for (const Case& c : {
           Case{"---\nname: reviewer\ntools: [Read, Grep]\n---\nBody\n",
                "---\nname: reviewer\ntools:\n  - Read\n  - Grep\n" + block + "---\nBody\n"},
           Case{"---\nzeta: 1\nalpha: 2\n---\nB", "---\nzeta: 1\nalpha: 2\n" + block + "---\nB"},
           // An existing block keeps its place and gets the new values.
           Case{"---\nvantrel:\n  version_hash: old\nname: x\n---\nB", "---\n" + block + "name: x\n---\nB"},
           // A list is no mapping: only the block remains, the body follows unchanged.
           Case{"---\n- a\n- b\n---\nB", "---\n" + block + "---\nB"},
           // Fences with trailing blanks still count.
           Case{"---  \nname: x\n---\t\nB", "---\nname: x\n" + block + "---\nB"},
           // A quoted string that looks like a number stays a string.
           Case{"---\nversion: '1.0'\ncount: 3\n---\nB", "---\nversion: \"1.0\"\ncount: 3\n" + block + "---\nB"},
       }) {
    SCOPED_TRACE(c.content);
    EXPECT_EQ(merged(c.content), c.expected);
  }
}

// Broken YAML costs only the frontmatter: the old block is dropped, the body stays, and the loss
// is logged once. The test checks just the start of that line, because the rest is the parser's
// own message.
TEST(MergeFrontmatter, UnparsableFrontmatterIsReplacedAndLogged) {
  Logged log;
  const std::string text = merge_frontmatter("---\nname: [unclosed\n---\nBody", "v1", "abc", log.sink());
  EXPECT_EQ(text, "---\nvantrel:\n  version_hash: v1\n  content_hash: abc\n---\nBody");
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].rfind("SYNC Failed to parse existing frontmatter, creating new: ", 0), 0u) << log.lines[0];
}

// Unquoted, YAML would read the first four values as numbers or a boolean. parse_frontmatter
// accepts only strings, so such a hash would be lost on the next read.
TEST(MergeFrontmatter, HashesThatLookLikeNumbersAreQuotedAndReadBackAsText) {
  for (const std::string hash : {"12345", "1e5", "true", "0x1f", "abc"}) {
    SCOPED_TRACE(hash);
    const std::string text = merged("body", hash, hash);
    EXPECT_EQ(parse_frontmatter(text), hash);
    // Both sides are booleans: quotes must be present for the first four values and absent for
    // "abc".
    EXPECT_EQ(text.find("content_hash: \"" + hash + "\"") != std::string::npos, hash != "abc") << text;
  }
}

// a0 holds ten scalars and each later list holds ten aliases of the one before, so a8 stands for
// 10^9 scalars in about 500 bytes of text. Unlike broken YAML, which is replaced and logged, this
// has to throw before anything is expanded into output.
TEST(MergeFrontmatter, AliasesThatExplodeAreRefused) {
  std::string yaml = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
  for (int i = 1; i < 9; ++i) {
    yaml += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [";
    for (int j = 0; j < 10; ++j) yaml += (j ? ", *a" : "*a") + std::to_string(i - 1);
    yaml += "]\n";
  }
  try {
    merged("---\n" + yaml + "---\nB");
    FAIL() << "written";
  } catch (const AppError& error) {
    EXPECT_EQ(error.kind(), AppError::Kind::Yaml);
  }
}

TEST(ParseFrontmatter, ReadsOnlyAStringUnderVantrelContentHash) {
  struct Case {
    std::string text;
    std::optional<std::string> hash;
  };
  // A hash counts only as a string inside the vantrel mapping, in a block that starts at the first
  // byte and whose closing fence ends with a line feed. An unquoted 123 is a number and gives
  // nothing. Broken YAML also gives nothing instead of an exception.
  for (const Case& c : {
           Case{"---\nvantrel:\n  version_hash: v\n  content_hash: h1\n---\nB", "h1"},
           Case{"---\nvantrel:\n  content_hash: \"h2\"\n---\n", "h2"}, Case{"no frontmatter", std::nullopt},
           Case{"\n---\nvantrel:\n  content_hash: h\n---\n", std::nullopt},  // not at the start
           Case{"---\nvantrel: [\n---\n", std::nullopt}, Case{"---\nvantrel: h\n---\n", std::nullopt},
           Case{"---\nvantrel:\n  content_hash: [a]\n---\n", std::nullopt},
           Case{"---\nvantrel:\n  content_hash: 123\n---\n", std::nullopt},
           Case{"---\ncontent_hash: h\n---\n", std::nullopt},
           Case{"---\nvantrel:\n  content_hash: h\n---", std::nullopt},  // no line feed after the fence
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_frontmatter(c.text), c.hash);
  }
}

// Covers the round trip where the block is added to frontmatter that already has keys of its own.
TEST(ParseFrontmatter, ReadsWhatMergeWrote) {
  EXPECT_EQ(parse_frontmatter(merged("---\nname: x\n---\nbody", "v9", "deadbeef")), "deadbeef");
}

}  // namespace
}  // namespace vantrel::services::resource_sync
