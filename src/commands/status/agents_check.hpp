#pragma once

// The agents line of the status overview: how many agent definitions the agent would find in
// `.claude/agents` of the working directory.

#include <filesystem>
#include <string_view>

#include "commands/status/status_check.hpp"

namespace vantrel::commands::status {

// Ok "{n} synced" for n > 0 entries named "*.md" (files and directories alike), Inactive
// "0 synced" for none, Inactive "not synced" when `.claude/agents` does not exist or cannot be
// examined, Warning "cannot read agents" when it cannot be listed as a directory.
StatusCheck agents_item(const std::filesystem::path& working_dir);

// agents_item of the process's working directory.
StatusCheck agents_item();

// Whether the name's extension (after its last dot) is exactly "md". A name whose only dot
// starts it (".md") and the name ".." have no extension.
bool has_md_extension(std::string_view name);

}  // namespace vantrel::commands::status
