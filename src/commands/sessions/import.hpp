#pragma once

// `vantrel sessions import`: uploads the agent's past conversations of this machine to the
// repository's project, one given transcript at once or all of them in confirmed batches with
// retries.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "commands/sessions/sessions.hpp"
#include "commands/sessions/transcript_import.hpp"
#include "errors/app_error.hpp"
#include "types/api/project.hpp"

namespace vantrel::commands::sessions::import {

inline constexpr std::size_t max_attempts = 3;

// ProjectNotFound "Could not determine project for this repository." when there is none.
types::api::ProjectSummary no_project_for_repository_error(const std::optional<types::api::ProjectSummary>& project);
// InvalidInput "Transcript '{id}' not found in ~/.claude/projects/" when there is none.
std::filesystem::path transcript_not_found_error(const std::optional<std::filesystem::path>& path, std::string_view id);
// InvalidInput "Could not parse transcript '{path}' (no turns or malformed)." when there is none.
types::api::ImportedConversation unparsable_transcript_error(
    std::optional<types::api::ImportedConversation> conversation, const std::filesystem::path& path);

// The files of the remaining projects cut into batches of `batch_size` (0 counts as 1), in order.
std::vector<std::vector<std::filesystem::path>> batch_plan(
    const std::vector<session_import::ProjectTranscripts>& projects, std::size_t batch_size);

// The projects a bulk run keeps: those whose name or path contains `project`; all under a
// given `path`; else those whose directory is the one the agent names for `cwd` (all when the
// working directory is unknown).
std::vector<session_import::ProjectTranscripts> narrow_projects(
    std::vector<session_import::ProjectTranscripts> projects, const SessionsImport& args,
    const std::optional<std::string>& cwd);

// The answer to "Proceed with import? [Y/n]": false only for "n" or "no" (any case, blanks
// around); none when the answer could not be read.
enum class Consent { Proceed, Cancelled, Unreadable };
Consent consent_of(const std::optional<std::string>& line);

// The pause before attempt 2 (500 ms) and 3 (1,000 ms).
std::chrono::milliseconds retry_delay(std::size_t failed_attempt);

using Sleep = std::function<void(std::chrono::milliseconds)>;
void run(const SessionsImport& args, CommandContext& context);
// The same with the pause between attempts supplied (tests).
void run(const SessionsImport& args, CommandContext& context, const Sleep& sleep);

}  // namespace vantrel::commands::sessions::import
