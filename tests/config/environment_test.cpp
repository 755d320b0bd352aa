/*
 * Runs env_text against a map-backed lookup instead of the process environment, so the checks
 * depend on no real variables.
 */
#include "config/environment.hpp"

#include <gtest/gtest.h>

#include <map>

namespace vantrel::config {
namespace {

TEST(EnvText, TreatsInvalidUtf8AsAbsent) {
  // The transparent std::less<> lets find take a std::string_view without building a std::string.
  std::map<std::string, std::string, std::less<>> vars{{"GOOD", "ok"}, {"BAD", "\xff"}};
  EnvLookup env = [&](std::string_view name) -> std::optional<std::string> {
    auto found = vars.find(name);
    if (found == vars.end()) return std::nullopt;
    return found->second;
  };
  EXPECT_EQ(env_text("GOOD", env), "ok");
  EXPECT_EQ(env_text("BAD", env), std::nullopt);
  EXPECT_EQ(env_text("MISSING", env), std::nullopt);
}

}  // namespace
}  // namespace vantrel::config
