#pragma once
// The process's debug log switched on for the length of a scope, writing into a temporary
// working directory; `lines` returns the records of one component, without their time.
//
//   vantrel::testing::CapturedDebugLog log;
//   ...
//   EXPECT_TRUE(log.has_line("HOOK_SERVICE", "starting on port 4711"));

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "output/debug_log.hpp"
#include "support/files.hpp"
#include "support/scoped_cwd.hpp"
#include "support/temp_env.hpp"

namespace vantrel::testing {

class CapturedDebugLog {
 public:
  CapturedDebugLog() { output::debug_logger::init(true); }
  ~CapturedDebugLog() { output::debug_logger::init(false); }

  std::vector<std::string> lines(const std::string& component) const {
    std::vector<std::string> found;
    auto path = output::debug_logger::log_file_path();
    if (!path) return found;
    std::istringstream in(read_file(directory_.path() / *path));
    const std::string tag = "[" + component + "] ";
    for (std::string line; std::getline(in, line);) {
      std::size_t at = line.find(tag);
      if (at != std::string::npos) found.push_back(line.substr(at + tag.size()));
    }
    return found;
  }

  bool has_line(const std::string& component, const std::string& text) const {
    for (const std::string& line : lines(component)) {
      if (line == text) return true;
    }
    return false;
  }

 private:
  TempDir directory_;
  ScopedCwd cwd_{directory_.path()};  // the log opens in the working directory
};

}  // namespace vantrel::testing
