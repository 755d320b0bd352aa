#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "output/debug_log.hpp"
#include "support/captured_debug_log.hpp"
#include "support/files.hpp"
#include "support/scoped_cwd.hpp"
#include "support/temp_env.hpp"
#include "vantrel/build_config.hpp"

namespace vantrel::testing {}

namespace vantrel::lsp::testing {

// The program's test rig (tests/support, namespace vantrel::testing) answers to testing:: here
// too, so that a test names both alike whichever of them its unit declares first.
using namespace ::vantrel::testing;

using vantrel::testing::read_file;
using vantrel::testing::TempDir;

inline std::filesystem::path fixture_path(const std::string& name) {
  return std::filesystem::path(build::source_dir) / "tests/lsp/fixtures" / name;
}

using vantrel::testing::CapturedDebugLog;

}  // namespace vantrel::lsp::testing
