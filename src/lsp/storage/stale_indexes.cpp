#include "lsp/storage/stale_indexes.hpp"

#include <unistd.h>

#include <climits>
#include <cstdint>

#include "lsp/storage/index_paths.hpp"
#include "output/debug_log.hpp"

namespace vantrel::lsp {

namespace {

// Numbers beyond the range of process ids cannot name a running process; passing them to the
// probe would address process groups instead.
bool process_runs(std::uint32_t pid, const std::function<bool(pid_t)>& is_alive) {
  return pid <= static_cast<std::uint32_t>(INT_MAX) && is_alive(static_cast<pid_t>(pid));
}

}  // namespace

void remove_stale_per_process_indexes(const std::filesystem::path& directory,
                                      const std::function<bool(pid_t)>& is_alive) {
  std::error_code error;
  std::filesystem::directory_iterator entries(directory, error);
  if (error) return;
  auto own_pid = static_cast<std::uint32_t>(::getpid());
  for (const std::filesystem::directory_entry& entry : entries) {
    std::optional<std::uint32_t> pid = per_process_index_pid(entry.path().filename().native());
    if (!pid || *pid == own_pid || process_runs(*pid, is_alive)) continue;
    output::debug_log("LSP_DB", "removing stale per-process index from dead pid {}", *pid);
    std::error_code ignored;
    std::filesystem::remove(entry.path(), ignored);
  }
}

}  // namespace vantrel::lsp
