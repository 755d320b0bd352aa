#pragma once
// Switches the process's debug log on, into a directory of its own, and reads back the records
// written since ("[COMPONENT] message", without time stamps and the session header). The log is
// switched off again when the capture goes.

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "output/debug_log.hpp"
#include "support/files.hpp"
#include "support/scoped_cwd.hpp"
#include "support/temp_env.hpp"

namespace vantrel::testing {}

namespace vantrel::session::testing {

// The program's test rig (tests/support, namespace vantrel::testing) answers to testing:: here
// too, so that a test names both alike whichever of them its unit declares first.
using namespace ::vantrel::testing;

class DebugLogCapture {
 public:
  DebugLogCapture() {
    vantrel::testing::ScopedCwd cwd(dir_.path());
    output::debug_logger::init(true);
    file_ = dir_.path() / *output::debug_logger::log_file_path();
  }
  ~DebugLogCapture() { output::debug_logger::init(false); }
  DebugLogCapture(const DebugLogCapture&) = delete;
  DebugLogCapture& operator=(const DebugLogCapture&) = delete;

  std::vector<std::string> records() const {
    std::vector<std::string> records;
    std::istringstream lines(vantrel::testing::read_file(file_));
    for (std::string line; std::getline(lines, line);) {
      std::string body = line.substr(line.find("] ") + 2);
      if (!body.starts_with("[DEBUG]")) records.push_back(body);
    }
    return records;
  }

  // The records that begin with this text.
  std::vector<std::string> starting_with(std::string_view prefix) const {
    std::vector<std::string> found;
    for (std::string& record : records()) {
      if (record.starts_with(prefix)) found.push_back(std::move(record));
    }
    return found;
  }

 private:
  vantrel::testing::TempDir dir_;
  std::filesystem::path file_;
};

}  // namespace vantrel::session::testing
