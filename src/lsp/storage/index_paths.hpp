#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace vantrel::lsp {

// The one extension of every index file, shared and per-process alike.
inline constexpr std::string_view index_file_extension = ".lmdb";

// The shared index of a workspace: `.claude/.vantrel-lsp/index.lmdb` under its root.
std::filesystem::path shared_index_path(const std::filesystem::path& workspace_root);

// The index of one process beside the shared one: "{stem}-{pid}.lmdb", the stem being the
// shared file's name without its last extension ("index" when it has none usable).
std::filesystem::path per_process_index_path(const std::filesystem::path& shared_path, std::uint32_t pid);

// The process id in a per-process index file name "index-{pid}.lmdb": decimal digits with an
// optional leading "+", at most 4294967295. None for any other name.
std::optional<std::uint32_t> per_process_index_pid(std::string_view file_name);

}  // namespace vantrel::lsp
