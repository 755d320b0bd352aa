#pragma once

// `blueprint export`: one blueprint as a Markdown checklist, "plan-{slug}.md" in ".claude/work"
// under the repository's top level, where the agent finds plan files.

#include <string>
#include <string_view>

#include "types/api/blueprint.hpp"

namespace vantrel::commands::blueprint {

// A blueprint name as a file-name slug: lower-cased, every run of characters that are not letters
// or numbers one "-", no "-" at either end, at most 80 bytes (a character that begins before byte
// 80 is kept whole), "blueprint" when nothing is left. Never empty.
std::string slugify(std::string_view name);

// The slug that names the plan file: the service's own when it is one safe path component as it
// stands (capitals and punctuation kept), otherwise slugify of the name.
std::string plan_slug(const types::api::BlueprintDetail& blueprint);

// The plan file's text: a header with id, status and progress, then per epic its tasks as a
// checklist ("[x]" for completed, the status in parentheses unless completed or pending).
std::string render_plan_file(const types::api::BlueprintDetail& blueprint);

}  // namespace vantrel::commands::blueprint
