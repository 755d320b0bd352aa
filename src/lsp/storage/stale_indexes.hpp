#pragma once

#include <filesystem>
#include <functional>
#include <sys/types.h>

namespace vantrel::lsp {

// Deletes the per-process index files ("index-{pid}.lmdb") in `directory` whose process no
// longer runs. Files of the own process, of live processes (another user's count as live) and
// names that do not parse stay. An unreadable directory or a failed delete is not an error.
void remove_stale_per_process_indexes(const std::filesystem::path& directory,
                                      const std::function<bool(pid_t)>& is_alive);

}  // namespace vantrel::lsp
