/*
 * Has the agent write a project plan as JSON, checks it and uploads it. The goal and optional
 * artifact context become one prompt; the agent's answer is parsed, validated, stamped with its
 * origin and then either displayed or sent to the service. Validation has to come before the
 * stamping and the upload, since both count on a named object with epics. With --dry-run or --json
 * the command stops after displaying the plan. Problems throw AppError, except that failing to
 * fetch artifact context only warns.
 */
#include "commands/blueprint/create.hpp"

#include <fmt/format.h>

#include "commands/blueprint/agent_run.hpp"
#include "commands/blueprint/blueprint.hpp"
#include "commands/blueprint/context.hpp"
#include "commands/blueprint/renderers.hpp"
#include "commands/command_output.hpp"
#include "errors/app_error.hpp"
#include "json/json.hpp"
#include "output/debug_log.hpp"
#include "services/client/api_client.hpp"
#include "services/client/artifact_endpoints.hpp"
#include "services/client/blueprint_endpoints.hpp"
#include "text/rfc3339.hpp"
#include "text/utf8.hpp"
#include "types/resources/source_label.hpp"

namespace vantrel::commands::blueprint {
namespace {

using output::Color;
using output::Style;

using namespace output::styles;
constexpr std::uint32_t kArtifactLimit = 10;
// Cuts the agent's raw answer in both the log entry and the terminal message when it cannot be
// parsed.
constexpr std::size_t kPreviewCharacters = 300;

// The schema here and validate_generated belong together: the "name", "epics" and "tasks" keys
// asked for are the ones checked later, so renaming one means changing both. The text starts with
// a line break, which sets it off from whatever precedes it in the prompt.
constexpr std::string_view kInstructions = R"instructions(
Use your tools (Read, Grep, Glob) to thoroughly explore the codebase BEFORE generating the blueprint. You must:
1. Understand the existing architecture, patterns and conventions
2. Identify the relevant files, modules and dependencies
3. Consider the tech stack and how the new work should integrate with it
4. Break the work into logical epics (major workstreams) and tasks (atomic units of work)
5. Define realistic time estimates based on the actual complexity of the codebase
6. Set up task dependencies (which tasks must be done before others)

For each task, include:
- A clear name and a description with implementation details
- The files to be created or modified
- Acceptance criteria
- Dependencies on other tasks (by ref)
- Priority (low/medium/high/critical)
- Estimated minutes
- AI context with the relevant file paths and patterns

You MUST respond with ONLY valid JSON in this exact schema (no markdown fences, no explanation, just the JSON object):
{
  "name": "string — concise blueprint title",
  "description": "string — 2-3 sentence summary of the overall goal",
  "content": "string — detailed narrative plan (markdown)",
  "epics": [
    {
      "name": "string — epic title",
      "description": "string — what this workstream covers",
      "tasks": [
        {
          "name": "string — task title",
          "description": "string — detailed implementation description with specific files and steps",
          "ref": "string — unique reference key like 'task-1-1'",
          "priority": "low | medium | high | critical",
          "estimated_minutes": 60,
          "acceptance_criteria": ["criterion 1", "criterion 2"],
          "depends_on": ["task-1-1"],
          "ai_context": {
            "files": ["path/to/relevant/file"],
            "patterns": "string — patterns and conventions to follow"
          }
        }
      ]
    }
  ]
}
)instructions";

// What is wrong with the "name" of a plan or an epic, for a message after `subject`: none when
// it is a non-empty text. A name of another type is named as such, not as a missing one.
std::optional<std::string> name_problem(const nlohmann::json& value, std::string_view subject) {
  // A value that is not an object has no name to find and is reported as missing one; so are a
  // null name and an empty one.
  if (value.is_object()) {
    const auto found = value.find("name");
    if (found != value.end() && !found->is_null() && !found->is_string()) {
      const std::string_view type = found->type_name();  // "number", "boolean", "array", "object"
      // Picks the article by the first letter: {"name": 5} in the second epic gives "Epic 2 has a
      // 'name' field of the wrong type: a number where a text is expected.", while a list gives
      // "an array".
      const std::string_view article = type.starts_with('a') || type.starts_with('o') ? "an" : "a";
      return fmt::format("{} has a 'name' field of the wrong type: {} {} where a text is expected.", subject, article,
                         type);
    }
    if (found != value.end() && found->is_string() && !found->get_ref<const std::string&>().empty()) {
      return std::nullopt;
    }
  }
  return fmt::format("{} is missing a 'name' field.", subject);
}

// The artifacts' context for the goal; a failure only warns, and the plan is made without it.
std::string fetch_artifact_context(output::Terminal& terminal, const BlueprintContext& blueprints,
                                   std::string_view goal, const std::vector<std::string>& artifacts) {
  // The ids are joined with single spaces and follow the goal in one query text: goal "add
  // retries" with ids "a1" and "b2" asks for "add retries a1 b2".
  std::string ids;
  for (const std::string& id : artifacts) ids += (ids.empty() ? "" : " ") + id;
  try {
    const types::api::ArtifactContextResponse answer = services::get_artifact_context(
        *blueprints.client, blueprints.org_id, blueprints.project_id, fmt::format("{} {}", goal, ids), kArtifactLimit);
    return artifact_context_text(answer.results);
  } catch (const AppError& error) {
    terminal.err(fmt::format("  {} Could not fetch artifact context: {}\n",
                             terminal.paint("⚠", Style{.color = Color::Yellow}), shown(error.message())));
    // An empty text makes generation_prompt leave out the whole context section, just as when no
    // artifacts were named.
    return {};
  }
}

// Parses only the part that extract_json picks out, so prose or a code fence around the object
// does no harm. On failure the raw answer is previewed in the log and on standard error, while the
// exception carries just the parser's message.
nlohmann::json parse_plan(output::Terminal& terminal, const std::string& answer) {
  auto parsed = json::read_text<nlohmann::json>(extract_json(answer));
  if (parsed) return std::move(*parsed);
  const std::string message = parsed.error().to_string();
  // Taken from the full answer and not from the extracted part, so the reader sees how the agent
  // actually began.
  const std::string_view preview = text::first_characters(answer, kPreviewCharacters);
  output::debug_logger::log_error("BLUEPRINT",
                                  fmt::format("Failed to parse blueprint JSON: {} — raw: {}", message, preview));
  terminal.err(fmt::format("  {} Raw output preview:\n  {}\n", terminal.paint("✗", Style{.color = Color::Red}),
                           terminal.paint(shown(preview), kGrey)));
  throw AppError::other(fmt::format("Failed to parse generated blueprint as JSON: {}", message));
}

}  // namespace

// Gives each result a second-level heading and its content, in the order received; the source
// label is added to the heading only when there is one. No results give an empty text, which
// callers may pass straight to generation_prompt.
std::string artifact_context_text(std::span<const types::api::ArtifactContextResult> results) {
  std::string text;
  for (const types::api::ArtifactContextResult& result : results) {
    const std::optional<std::string> label =
        types::resources::artifact_source_label(result.source.origin, result.source.artifact_type);
    if (label) {
      text += fmt::format("\n## {} — from {}\n{}\n", result.source.artifact_name, *label, result.content);
    } else {
      text += fmt::format("\n## {}\n{}\n", result.source.artifact_name, result.content);
    }
  }
  return text;
}

// The goal stands between two "---" lines, which mark where the user's words begin and end within
// the prompt.
std::string generation_prompt(std::string_view goal, std::string_view context) {
  std::string prompt = fmt::format(
      "You are a senior software architect. Your task is to create a detailed project blueprint for the following "
      "goal:\n\n---\n{}\n---\n",
      goal);
  if (!context.empty()) prompt += fmt::format("\nThe following artifacts provide additional context:\n{}\n", context);
  // Appended as it is and not passed through fmt::format, which would read the braces of the JSON
  // schema as replacement fields.
  prompt += kInstructions;
  return prompt;
}

// Stops at the first problem, going from the outside in: the plan's name, its epics, then each
// epic's name and tasks. The entries inside "tasks" are only required to exist; their own fields
// are not examined.
void validate_generated(const nlohmann::json& blueprint) {
  if (auto problem = name_problem(blueprint, "Generated blueprint")) throw AppError::other(*problem);
  const nlohmann::json* epics = array_member(blueprint, "epics");
  if (!epics) throw AppError::other("Generated blueprint has no 'epics' array.");
  if (epics->empty()) throw AppError::other("Generated blueprint has zero epics.");
  // Counts from 1 for the messages, so the first entry of the array is called "Epic 1".
  std::size_t position = 0;
  for (const nlohmann::json& epic : *epics) {
    ++position;
    if (auto problem = name_problem(epic, fmt::format("Epic {}", position))) throw AppError::other(*problem);
    const nlohmann::json* tasks = array_member(epic, "tasks");
    if (!tasks) throw AppError::other(fmt::format("Epic '{}' has no 'tasks' array.", position));
    if (tasks->empty()) {
      // Dereferencing the name is sound here because name_problem has already established that
      // this epic has a non-empty text under that key.
      throw AppError::other(fmt::format("Epic '{}' has zero tasks.", *text_member(epic, "name")));
    }
  }
}

void create(const BlueprintCreate& args, CommandContext& context) {
  output::Terminal& terminal = context.terminal;
  // Sign-in and project lookup come first, so that a missing token or an unregistered repository
  // ends the command before the long agent run.
  const BlueprintContext blueprints = resolve_context(context);
  const std::string goal = read_goal(args.goal, args.from, terminal);
  // Logs the goal's size in bytes and not its text.
  blueprints.client->log(
      "BLUEPRINT", fmt::format("creating blueprint: org={} project={} input_len={} model={} max_turns={}",
                               blueprints.org_id, blueprints.project_id, goal.size(), args.model, args.max_turns));
  const std::string artifact_context =
      args.artifacts.empty() ? std::string() : fetch_artifact_context(terminal, blueprints, goal, args.artifacts);
  const std::string prompt = generation_prompt(goal, artifact_context);

  // Under --json standard output carries the JSON alone, so the progress goes to standard error.
  const std::string progress = fmt::format(
      "\n  {} Generating blueprint for {}\n  {} Using {} with codebase access (this may take several "
      "minutes)...\n\n",
      terminal.paint("→", kGrey), terminal.paint(shown(blueprints.project_name), kBold), terminal.paint("→", kGrey),
      terminal.paint(shown(args.model), kCyan));
  if (args.json) {
    terminal.err(progress);
  } else {
    print(terminal, progress);
  }

  // Standard input stays empty because the whole prompt travels as the argument of "-p". The call
  // blocks until the agent ends, which is why the progress text was printed beforehand.
  const std::string answer = run_claude("", prompt, args.model, args.max_turns);
  nlohmann::json plan = parse_plan(terminal, answer);
  // Must precede the assignments below: it guarantees that the plan is an object, and
  // nlohmann::json throws its own exception when a text key is assigned on an array or a plain
  // value.
  validate_generated(plan);
  // These three assignments replace any values the agent may have put under the same keys. Model
  // "opus" is recorded as "claude-opus", and the time is in UTC with a "Z" at the end.
  plan["source"] = "cli_generated";
  plan["generation_model"] = fmt::format("claude-{}", args.model);
  plan["generated_at"] = text::format_rfc3339(context.now(), text::UtcSuffix::z);

  if (args.dry_run || args.json) {
    std::string text;
    // Turns whatever the writer throws into an AppError, the kind of error the rest of this
    // command raises.
    try {
      text = json::write_pretty(plan);
    } catch (const std::exception& error) {
      throw AppError::other(fmt::format("Failed to serialize blueprint: {}", error.what()));
    }
    if (args.json) {
      print(terminal, text + "\n");
    } else {
      print_generated_preview(terminal, plan);
    }
    if (args.dry_run) {
      print(terminal, fmt::format("\n  {} Dry run — blueprint not uploaded.\n", terminal.paint("i", kGrey)));
    }
    return;
  }

  print(terminal, fmt::format("  {} Uploading blueprint...\n", terminal.paint("→", kGrey)));
  // Sends the plan with the added keys. What is reported afterwards comes from the service's
  // answer and not from the local plan.
  const types::api::BlueprintDetail created =
      services::bulk_create_blueprint(*blueprints.client, blueprints.org_id, blueprints.project_id, plan).data;
  // Adds up the tasks over all created epics: two epics with 2 and 3 tasks are reported as "2
  // epics, 5 tasks".
  std::size_t tasks = 0;
  for (const types::api::BlueprintEpic& epic : created.epics) tasks += epic.tasks.size();
  std::string text = fmt::format("\n  {} Created blueprint: {}\n", terminal.paint("✓", kGreen),
                                 terminal.paint(shown(created.name), kBold));
  text += fmt::format("    {} {} epics, {} tasks\n", terminal.paint("→", kGrey), created.epics.size(), tasks);
  text += fmt::format("    {} Status: {}\n\n", terminal.paint("→", kGrey), status_badge(terminal, created.status));
  text += fmt::format(
      "  {}\n",
      terminal.paint("View and refine in the dashboard, or run `vantrel blueprint review` to review.", kGrey));
  print(terminal, text);
}

}  // namespace vantrel::commands::blueprint
