#pragma once

// `blueprint start` and `blueprint complete`: a task taken up writes ".claude/blueprint-context.md"
// at the repository's top level for the next agent session; completing it removes the file.

#include <string>

#include "types/api/blueprint_task.hpp"

namespace vantrel::commands::blueprint {

// The context file's Markdown for one task: epic, priority, the status the task holds (absent
// means pending), description, acceptance criteria, the AI context (JSON other than a string
// pretty-printed with sorted keys) and the dependencies. Pure; never fails.
std::string render_task_context(const types::api::BlueprintTaskDetail& task);

}  // namespace vantrel::commands::blueprint
