#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "errors/result.hpp"
#include "lsp/index/index_config.hpp"
#include "lsp/storage/database.hpp"

namespace vantrel::lsp {

// The files a scan indexes, in walk order: depth first, each directory's entries in the order
// the file system lists them. Excluded names (tested on the components below the root only),
// entries that cannot be read, anything but regular files (symbolic links are never followed,
// except the root itself), files of no known language and files over the size limit are left
// out.
std::vector<std::filesystem::path> collect_workspace_files(const IndexConfig& config);

// Brings the index in step with the workspace: indexes every collected file whose content
// changed since it was stored (the calling thread and up to `scan_threads` - 1 more read and
// parse; the thread that completes a batch of files stores it, one transaction each, one batch
// at a time), then forgets stored files that no longer exist. A file that
// fails is counted and logged; only a failure to create the symbol extractor fails the scan.
// Blocks for the whole scan: asynchronous callers run it on the blocking pool.
//
// `leave_alone`, when given, names stored paths the scan neither reads nor prunes: the
// documents open in an editor, whose symbols come from the editor's text until it closes them.
// They count as unchanged.
// The threads of a scan whose configuration leaves the number to it: half the cores, at least
// one and at most 4.
unsigned default_scan_thread_count();

using StoredPathFilter = std::function<bool(const std::string& stored_path)>;
Result<ScanStats> index_workspace(Database& database, const IndexConfig& config,
                                  const StoredPathFilter& leave_alone = {});

}  // namespace vantrel::lsp
