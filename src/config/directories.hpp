#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "config/environment.hpp"

namespace vantrel::config {

// The user's home directory: HOME when set and not empty, else the home directory of the
// current user's account entry; nothing when neither gives one.
std::optional<std::filesystem::path> home_dir();

// The program's configuration directory ("vantrel" under the XDG configuration home).
// Creates nothing. Falls back to "vantrel" in the working directory when there is no home.
std::filesystem::path config_dir();

// The program's cache directory ("vantrel" under the XDG cache home). Same rules.
std::filesystem::path cache_dir();

// The rule behind config_dir and cache_dir, with its inputs supplied by the caller:
// an absolute XDG value wins, else home/home_subdir, else "."; then "vantrel" is appended.
std::filesystem::path vantrel_dir_under(const std::optional<std::string>& xdg_value,
                                        const std::optional<std::filesystem::path>& home, std::string_view home_subdir);

}  // namespace vantrel::config
