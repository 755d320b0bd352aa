/*
 * Sweeps a directory for index files named after a process id and deletes those whose process is
 * gone.
 */
#include "lsp/storage/stale_indexes.hpp"

#include <unistd.h>

#include <cstdint>
#include <optional>
#include <system_error>

#include "lsp/storage/index_paths.hpp"
#include "output/debug_log.hpp"
#include "runtime/process_liveness.hpp"

namespace vantrel::lsp {

void remove_stale_per_process_indexes(const std::filesystem::path& directory) {
  std::error_code error;
  std::filesystem::directory_iterator entries(directory, error);
  // A directory that cannot be opened, a missing one included, leaves nothing to sweep.
  if (error) return;
  auto own_pid = static_cast<std::uint32_t>(::getpid());
  for (const std::filesystem::directory_entry& entry : entries) {
    std::optional<std::uint32_t> pid = per_process_index_pid(entry.path().filename().native());
    if (!pid || *pid == own_pid || runtime::process_exists(*pid)) continue;
    output::debug_log("LSP_DB", "removing stale per-process index from dead pid {}", *pid);
    // A failed delete is dropped so that the loop goes on; a later call tries the file again.
    std::error_code ignored;
    std::filesystem::remove(entry.path(), ignored);
  }
}

}  // namespace vantrel::lsp
