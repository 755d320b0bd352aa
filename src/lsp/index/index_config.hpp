#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vantrel::lsp {

// What a workspace scan walks and what it leaves out. Stored paths are relative to `root`.
struct IndexConfig {
  std::filesystem::path root = ".";
  // Directory (or file) names never scanned, wherever they appear below the root.
  std::vector<std::string> exclude_dirs = default_exclude_dirs();
  // Larger files are not read.
  std::uint64_t max_file_size = 1024 * 1024;
  // Threads that read, parse and store files during a scan, the calling one included; 0 means
  // `default_scan_thread_count()`.
  unsigned scan_threads = 0;

  // "node_modules", "target", ".git", "vendor", "dist", "build", "__pycache__", ".next",
  // "coverage", in this order.
  static std::vector<std::string> default_exclude_dirs();

  // True when one of the path's normal components (not the root, "." or "..") is exactly one
  // of `names`. The scan passes paths relative to its root, so a workspace that itself lies
  // under a directory called "build" is still scanned.
  static bool is_excluded(const std::filesystem::path& path, const std::vector<std::string>& names);
};

// What one scan did.
struct ScanStats {
  std::size_t file_count = 0;    // files indexed or found unchanged
  std::size_t symbol_count = 0;  // symbols stored by this scan (unchanged files add none)
  std::size_t error_count = 0;   // files that could not be read or stored
};

}  // namespace vantrel::lsp
