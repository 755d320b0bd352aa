#pragma once
// The conventions document for the agent: the conventions of the playbooks that apply to the
// repository, merged, rendered as Markdown into ".claude/playbooks.md", and referenced once from
// ".claude/CLAUDE.md".

#include <string>
#include <string_view>
#include <vector>

#include "services/sync/sync_paths.hpp"
#include "types/api/playbook.hpp"

namespace vantrel::services::resource_sync {

// The conventions of the playbooks, the platform's playbooks first (types::api::
// platform_playbooks_first). A convention is known by (category, key), compared byte for byte: it
// keeps the place where it first appeared and takes the content of its last occurrence, so an
// organisation's or project's convention replaces the platform's in the platform's place.
std::vector<types::api::PlaybookConvention> merge_conventions(std::vector<types::api::Playbook> playbooks);

// The text as one clean line: runs of CR/LF become one space, HTML comments go, a leading run of
// "#" (with the white space after it) and one leading "-" (with the white space around it) go,
// runs of "*" and of "_" shrink to one, and the ends are trimmed. Each step runs once over the
// result of the one before.
std::string clean_convention_text(std::string_view text);

// "Error Handling" for "error_handling": the category split at every "_", the first character
// of each part upper-cased (full Unicode mapping), joined with spaces.
std::string category_title(std::string_view category);

// The document: the head lines, then per category (in byte order) its heading and its
// conventions in input order, then the closing marker. Lines are joined by "\n"; no line feed
// after the last.
std::string render_conventions(const std::vector<types::api::PlaybookConvention>& conventions);

// The block appended to CLAUDE.md.
inline constexpr std::string_view claude_md_reference =
    "# Team Playbooks & Conventions\n\n"
    "See `.claude/playbooks.md` for our organization's technical standards.\n"
    "**IMPORTANT:** These conventions should guide ALL implementation decisions.\n"
    "When proposing solutions, check if they align with our playbook first.\n";

// Writes the document when it differs from the file on disk, records its hash under
// "playbooks:conventions" (checksum::save_hash) and then adds the reference block to CLAUDE.md
// unless that file already names "playbooks.md". Nothing is touched for no conventions or an
// unchanged document. Debug lines under SYNC. Throws AppError Io or Json; what was written before
// a failure stays written. CLAUDE.md is read only as a regular file reached without a link, so
// that a linked file's text is never copied into the repository.
void sync_playbooks_md(const SyncPaths& paths, const std::vector<types::api::PlaybookConvention>& conventions);

}  // namespace vantrel::services::resource_sync
