#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "output/debug_log.hpp"
#include "vantrel/build_config.hpp"

namespace vantrel::lsp::testing {

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

inline std::filesystem::path fixture_path(const std::string& name) {
  return std::filesystem::path(build::source_dir) / "tests/lsp/fixtures" / name;
}

// A fresh directory under /tmp, removed with everything in it at the end of the scope.
class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/vantrel-lsp-XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Switches the process's debug log on, writing into a temporary working directory, for the
// length of the scope; `lines` returns the records of one component, without their time.
class CapturedDebugLog {
 public:
  CapturedDebugLog() : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(directory_.path());
    output::debug_logger::init(true);
  }
  ~CapturedDebugLog() {
    output::debug_logger::init(false);
    std::filesystem::current_path(previous_);
  }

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
  std::filesystem::path previous_;
};

}  // namespace vantrel::lsp::testing
