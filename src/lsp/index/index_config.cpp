/*
 * Supplies the default names a scan leaves out and tests a path's components against such a list.
 */
#include "lsp/index/index_config.hpp"

#include <algorithm>

namespace vantrel::lsp {

std::vector<std::string> IndexConfig::default_exclude_dirs() {
  return {"node_modules", "target", ".git", "vendor", "dist", "build", "__pycache__", ".next", "coverage"};
}

bool IndexConfig::is_excluded(const std::filesystem::path& path, const std::vector<std::string>& names) {
  // Whole components are compared, with case, so "build" excludes "a/build/x.c" but not
  // "a/builder/x.c".
  for (const std::filesystem::path& part : path.relative_path()) {
    const std::string& name = part.native();
    if (name.empty() || name == "." || name == "..") continue;
    if (std::find(names.begin(), names.end(), name) != names.end()) return true;
  }
  return false;
}

}  // namespace vantrel::lsp
