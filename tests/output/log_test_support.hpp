#pragma once

#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "output/local_time.hpp"
#include "support/files.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_env.hpp"

namespace vantrel::testing {}

namespace vantrel::output::testing {

// The program's test rig (tests/support, namespace vantrel::testing) answers to testing:: here
// too, so that a test names both alike whichever of them its unit declares first.
using namespace ::vantrel::testing;

// 2025-03-04 09:15:02.047 UTC: the tests run with TZ=UTC0, so that is also the local time.
inline TimePoint fixed_time() {
  using namespace std::chrono;
  return sys_days{year{2025} / March / 4} + hours{9} + minutes{15} + seconds{2} + milliseconds{47};
}

using vantrel::testing::read_file;

inline std::vector<std::string> read_lines(const std::filesystem::path& path) {
  std::vector<std::string> lines;
  std::istringstream in(read_file(path));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A fresh temporary directory, local time pinned to UTC, removed afterwards.
class LogDirTest : public ::testing::Test {
 protected:
  void SetUp() override { tzset(); }
  void TearDown() override {
    tz_.reset();
    tzset();
  }

  vantrel::testing::TempDir temp_{"vantrel-log"};
  const std::filesystem::path root_ = temp_.path();
  std::optional<vantrel::testing::ScopedEnv> tz_{std::in_place, "TZ", "UTC0"};
};

}  // namespace vantrel::output::testing
