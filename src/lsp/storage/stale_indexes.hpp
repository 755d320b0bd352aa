#pragma once

#include <filesystem>

namespace vantrel::lsp {

// Deletes the per-process index files ("index-{pid}.lmdb") in `directory` whose process no
// longer runs, by the program's one liveness probe (`runtime::process_exists`: another user's
// process counts as running; pid 0 and pids beyond the kernel's range never do). Files of the
// own process, of running processes and names that do not parse stay. An unreadable directory
// or a failed delete is not an error.
void remove_stale_per_process_indexes(const std::filesystem::path& directory);

}  // namespace vantrel::lsp
