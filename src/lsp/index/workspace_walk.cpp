// The walk of a workspace scan: which files it indexes.

#include "lsp/index/workspace_scan.hpp"
#include "lsp/languages/language.hpp"

namespace vantrel::lsp {

namespace fs = std::filesystem;

namespace {

// Opens a directory for the walk; an unreadable one gives an empty iterator.
fs::directory_iterator open_directory(const fs::path& directory) {
  std::error_code error;
  fs::directory_iterator entries(directory, fs::directory_options::skip_permission_denied, error);
  return error ? fs::directory_iterator() : entries;
}

bool within_size_limit(const fs::directory_entry& entry, std::uint64_t limit) {
  std::error_code error;
  std::uintmax_t size = entry.file_size(error);
  return error || size <= limit;  // a size that cannot be read lets the file through
}

}  // namespace

std::vector<fs::path> collect_workspace_files(const IndexConfig& config) {
  std::vector<fs::path> files;
  // One open directory per level of the walk: depth first without recursion, so that no
  // directory tree is too deep for it.
  std::vector<fs::directory_iterator> open;
  open.push_back(open_directory(config.root));
  while (!open.empty()) {
    fs::directory_iterator& entries = open.back();
    if (entries == fs::directory_iterator()) {
      open.pop_back();
      continue;
    }
    fs::directory_entry entry = *entries;
    std::error_code error;
    entries.increment(error);
    if (error) entries = fs::directory_iterator();  // the rest of this directory is unreadable

    // Every ancestor below the root has passed already, so the entry's own name decides.
    if (IndexConfig::is_excluded(entry.path().filename(), config.exclude_dirs)) continue;
    fs::file_status status = entry.symlink_status(error);
    if (error) continue;
    if (fs::is_directory(status)) {
      open.push_back(open_directory(entry.path()));
    } else if (fs::is_regular_file(status) && detect_language(entry.path()) != Language::Unknown &&
               within_size_limit(entry, config.max_file_size)) {
      files.push_back(entry.path());
    }
  }
  return files;
}

}  // namespace vantrel::lsp
