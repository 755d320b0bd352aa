#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "config/scoped_env.hpp"
#include "output/local_time.hpp"

namespace vantrel::output::testing {

// 2025-03-04 09:15:02.047 UTC: the tests run with TZ=UTC0, so that is also the local time.
inline TimePoint fixed_time() {
  using namespace std::chrono;
  return sys_days{year{2025} / March / 4} + hours{9} + minutes{15} + seconds{2} + milliseconds{47};
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline std::vector<std::string> read_lines(const std::filesystem::path& path) {
  std::vector<std::string> lines;
  std::istringstream in(read_file(path));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A fresh temporary directory, local time pinned to UTC, removed afterwards.
class LogDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vantrel-log-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    tzset();
  }
  void TearDown() override {
    std::filesystem::remove_all(root_);
    tz_.reset();
    tzset();
  }

  std::filesystem::path root_;
  std::optional<vantrel::testing::ScopedEnv> tz_{std::in_place, "TZ", "UTC0"};
};

}  // namespace vantrel::output::testing
