/*
 * Checks how safe_path_component turns free text into one path component, first through a table of
 * replacements and then at the byte limit.
 */
#include "config/path_component.hpp"

#include <gtest/gtest.h>

namespace vantrel::config {
namespace {

TEST(SafePathComponent, NamesBecomeOneHarmlessComponent) {
  struct Case {
    std::string_view name;
    std::string component;
  };
  // Leading dots go and a separator becomes a dash, so "../../.bashrc" loses its first two dots
  // but keeps the inner ones.
  const Case cases[] = {
      {"my-plan", "my-plan"},
      {"Ünïcode plan v1.2", "Ünïcode plan v1.2"},
      {"../../.bashrc", "-..-.bashrc"},
      {"..", "unnamed"},
      {".", "unnamed"},
      {"", "unnamed"},
      {".hidden", "hidden"},
      {"...x", "x"},
      {"a/b\\c", "a-b-c"},
      {"/etc/passwd", "-etc-passwd"},
      {"line\nbreak\t\x7f", "line-break--"},
      {std::string_view("nul\0byte", 8), "nul-byte"},
  };
  for (const Case& c : cases) EXPECT_EQ(safe_path_component(c.name), c.component) << c.name;
}

TEST(SafePathComponent, LongNamesAreCutOnACharacterBoundary) {
  EXPECT_EQ(safe_path_component(std::string(300, 'a')), std::string(max_path_component_bytes, 'a'));
  // 199 bytes, then a two-byte character that would straddle the limit.
  const std::string straddling = std::string(199, 'b') + "\xC3\xA9" + "tail";
  // The two-byte character would end at byte 201, so it is dropped whole, along with the tail.
  EXPECT_EQ(safe_path_component(straddling), std::string(199, 'b'));
}

}  // namespace
}  // namespace vantrel::config
