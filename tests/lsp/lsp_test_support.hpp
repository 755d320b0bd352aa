#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "output/debug_log.hpp"
#include "support/files.hpp"
#include "support/scoped_cwd.hpp"
#include "support/temp_env.hpp"
#include "vantrel/build_config.hpp"

namespace vantrel::lsp::testing {

using vantrel::testing::read_file;
using vantrel::testing::TempDir;

inline std::filesystem::path fixture_path(const std::string& name) {
  return std::filesystem::path(build::source_dir) / "tests/lsp/fixtures" / name;
}

// Switches the process's debug log on, writing into a temporary working directory, for the
// length of the scope; `lines` returns the records of one component, without their time.
class CapturedDebugLog {
 public:
  CapturedDebugLog() { output::debug_logger::init(true); }
  ~CapturedDebugLog() { output::debug_logger::init(false); }

  std::vector<std::string> lines(const std::string& component) const {
    std::vector<std::string> found;
    auto path = output::debug_logger::log_file_path();
    if (!path) return found;
    std::istringstream in(read_file(directory_.path() / *path));
    std::string tag = "[" + component + "] ";
    for (std::string line; std::getline(in, line);) {
      std::size_t at = line.find(tag);
      if (at != std::string::npos) found.push_back(line.substr(at + tag.size()));
    }
    return found;
  }

 private:
  TempDir directory_;
  vantrel::testing::ScopedCwd cwd_{directory_.path()};  // the log opens in the working directory
};

}  // namespace vantrel::lsp::testing
