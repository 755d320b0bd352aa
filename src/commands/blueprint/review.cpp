/*
 * Has an agent judge one blueprint against the local codebase, prints the verdict and saves it
 * with the service. The steps run in a fixed order: choose, fetch, serialize, run the agent,
 * parse, print, upload. A step that throws ends the command, so an answer that cannot be parsed is
 * never uploaded. The agent may ignore the schema it was given, so the rendering helpers look up
 * each member with its type checked and fall back to a default or leave it out. What is uploaded
 * is the parsed JSON as it came, not the shortened form on the screen.
 */
#include "commands/blueprint/review.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "commands/blueprint/agent_run.hpp"
#include "commands/blueprint/blueprint.hpp"
#include "commands/blueprint/context.hpp"
#include "commands/blueprint/renderers.hpp"
#include "commands/command_output.hpp"
#include "errors/app_error.hpp"
#include "json/json.hpp"
#include "output/debug_log.hpp"
#include "services/client/api_client.hpp"
#include "services/client/blueprint_endpoints.hpp"
#include "text/utf8.hpp"
#include "types/api/blueprint.hpp"

namespace vantrel::commands::blueprint {

// The member names in this schema are the ones the rendering code below looks up, so a renamed
// member must change in both places; otherwise its part silently shows a default or disappears.
// Some members asked for here, such as "mitigation" and "suggested_minutes", are not printed and
// reach the user only through the uploaded review. The blueprint is not part of this text: it is
// passed to the agent run as a separate argument.
const std::string_view kReviewPrompt =
    R"prompt(You are a senior software architect reviewing a project blueprint against the local codebase you have access to.

The blueprint is provided as JSON on stdin. Use your tools (Read, Grep, Glob) to explore the codebase and evaluate the blueprint.

Evaluate:
1. **Architecture Alignment**: Does the plan fit the existing architecture, patterns and conventions? Read the key files to verify.
2. **Feasibility**: Can each task be done as described, given the tech stack?
3. **Task Ordering**: Are the task dependencies correct and free of cycles?
4. **Estimate Validation**: Are the time estimates realistic for this codebase?
5. **Risk Assessment**: What are the key risks (technical debt, integration points, performance)?
6. **Missing Considerations**: What was overlooked (tests, migrations, configuration, CI)?

Provide specific, actionable findings. Reference actual files/patterns you found in the codebase.
Score each category 1-10 and provide an overall score (weighted average).
Recommend one of: "ready" (ship it), "proceed_with_changes" (minor fixes) or "needs_rework" (significant issues).

You MUST respond with ONLY valid JSON in this exact schema (no markdown, no explanation, just the JSON object):
{
  "summary": "...",
  "overall_score": 7.5,
  "recommendation": "ready | proceed_with_changes | needs_rework",
  "architecture_alignment": {"score": 8, "findings": ["finding 1"]},
  "feasibility": {"score": 7, "findings": ["finding 1"]},
  "task_ordering": {"score": 9, "issues": [{"task_name": "...", "issue": "...", "severity": "info | warning | error"}]},
  "estimate_validation": {"total_hours": 42, "concerns": [{"task_name": "...", "original_minutes": 60, "suggested_minutes": 120, "reason": "..."}]},
  "risk_assessment": [{"area": "...", "severity": "high | medium | low", "description": "...", "mitigation": "..."}],
  "missing_considerations": ["item 1"]
})prompt";

namespace {

using output::Color;
using output::Style;

using namespace output::styles;
// Used for the run, for the progress line and, with "claude-" in front, for the model name saved
// with the review.
constexpr std::string_view kModel = "opus";
constexpr std::uint32_t kMaxTurns = 25;
// Limits for an answer that could not be parsed: the user sees this many characters, and the log
// keeps the longer piece.
constexpr std::size_t kReviewPreviewCharacters = 300;
constexpr std::size_t kLoggedCharacters = 500;
// These two limits count array entries before their type is looked at, so an entry that is skipped
// still uses up a place.
constexpr std::size_t kFindingsShown = 3;
constexpr std::size_t kIssuesShown = 5;

// Null means absent, or that `value` is not an object. A member that is present but holds JSON
// null gives a pointer that is not null, so callers still have to check the type. The pointer
// leads into `value` and must not outlive it.
const nlohmann::json* member(const nlohmann::json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto found = value.find(key);
  return found == value.end() ? nullptr : &*found;
}

// Falls back to 0, as plain_number does, so a missing score draws an empty bar and reads "0/10"
// beside it.
double number_of(const nlohmann::json* value) {
  return value && value->is_number() ? value->get<double>() : 0.0;
}

// A number as written plainly: 8, 7.5, -3.
std::string plain_number(const nlohmann::json* value) {
  if (!value || !value->is_number()) return "0";
  // Unsigned is asked first because is_number_integer is true for unsigned values as well, and one
  // above the signed range would come out wrong as an int64.
  if (value->is_number_unsigned()) return fmt::format("{}", value->get<std::uint64_t>());
  if (value->is_number_integer()) return fmt::format("{}", value->get<std::int64_t>());
  return fmt::format("{}", value->get<double>());
}

// The three values match exactly, as the prompt spells them. Anything else is shown unpainted in
// the agent's own words, so an unexpected verdict is not turned into a known one; a missing one
// reads "unknown".
std::string recommendation_label(const output::Terminal& terminal, const nlohmann::json& review) {
  const std::string recommendation = text_member(review, "recommendation").value_or("unknown");
  if (recommendation == "ready") return terminal.paint("READY", Style{.color = Color::Green, .bold = true});
  if (recommendation == "proceed_with_changes") {
    return terminal.paint("PROCEED WITH CHANGES", Style{.color = Color::Yellow, .bold = true});
  }
  if (recommendation == "needs_rework") return terminal.paint("NEEDS REWORK", Style{.color = Color::Red, .bold = true});
  return shown(recommendation);
}

// The first `limit` entries of an array member (all of them without a limit); none for another type.
std::span<const nlohmann::json> entries(const nlohmann::json* value, std::size_t limit = SIZE_MAX) {
  if (!value || !value->is_array()) return {};
  const auto& array = value->get_ref<const nlohmann::json::array_t&>();
  // The span looks straight into the JSON array without copying, so the review must outlive it. A
  // limit above the size gives the whole array.
  return std::span<const nlohmann::json>(array.data(), std::min(array.size(), limit));
}

std::string issue_icon(const output::Terminal& terminal, std::string_view severity) {
  if (severity == "error") return terminal.paint("✗", kRed);
  if (severity == "warning") return terminal.paint("⚠", kYellow);
  // "info" lands here together with a missing or unknown severity.
  return terminal.paint("•", kGrey);
}

// A risk's tag: the three known levels, and any other level as written with its ASCII letters
// upper-cased ("critical" is CRITICAL, never passed off as LOW).
std::string risk_tag(const output::Terminal& terminal, const std::optional<std::string>& severity) {
  // A risk without a severity counts as medium. "low" has no branch of its own: it goes through
  // the upper-casing below and comes out as a grey LOW.
  if (!severity || *severity == "medium") return terminal.paint("MED", kYellow);
  if (*severity == "high") return terminal.paint("HIGH", kRed);
  std::string upper = *severity;
  for (char& c : upper) {
    // Only the bytes of ASCII letters change, so the multi-byte characters of UTF-8 text stay
    // intact.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return terminal.paint(shown(upper), kGrey);
}

// Ordering has a function of its own because its entries are objects with a task, a text and a
// severity, where review_category expects plain strings. If `ordering` is not an object, the score
// line still appears with 0/10 and no issues follow.
std::string task_issue_lines(const output::Terminal& terminal, const nlohmann::json& ordering) {
  std::string text =
      fmt::format("  {} Task Ordering {}/10\n", score_bar(terminal, number_of(member(ordering, "score"))),
                  plain_number(member(ordering, "score")));
  for (const nlohmann::json& issue : entries(member(ordering, "issues"), kIssuesShown)) {
    text += fmt::format("    {} {} — {}\n", issue_icon(terminal, text_member(issue, "severity").value_or("")),
                        shown(text_member(issue, "task_name").value_or("?")),
                        shown(text_member(issue, "issue").value_or("")));
  }
  return text;
}

// The blueprint the review is for: the one named, the only one, the only active or draft one,
// else the user's choice (Cancelled when it cannot be made).
std::string choose_blueprint(output::Terminal& terminal, const BlueprintContext& blueprints,
                             const std::optional<std::string>& id) {
  // A given id is used as it stands, without fetching the list or comparing it with the project's
  // blueprints.
  if (id) return *id;
  const std::vector<types::api::BlueprintSummary> list =
      services::list_blueprints(*blueprints.client, blueprints.org_id, blueprints.project_id).data;
  if (list.empty()) {
    throw AppError::other(
        "No blueprints found for this project. Create one with `vantrel blueprint create` or in the dashboard.");
  }
  // A sole blueprint is taken whatever its status, even completed; status matters only once there
  // are several.
  if (list.size() == 1) {
    print(terminal, fmt::format("  {} Using blueprint: {}\n", terminal.paint("✓", kGreen),
                                terminal.paint(shown(list.front().name), kBold)));
    return list.front().id;
  }
  // The pointers refer to elements of `list`, which is const and lives until the function returns.
  std::vector<const types::api::BlueprintSummary*> candidates;
  for (const auto& blueprint : list) {
    if (blueprint.status == "active" || blueprint.status == "draft") candidates.push_back(&blueprint);
  }
  if (candidates.size() == 1) {
    print(terminal, fmt::format("  {} Using blueprint: {} ({})\n", terminal.paint("✓", kGreen),
                                terminal.paint(shown(candidates.front()->name), kBold),
                                terminal.paint(shown(candidates.front()->status), kGrey)));
    return candidates.front()->id;
  }
  std::vector<std::string> labels;
  // The menu offers the whole list, not just the candidates, so that the chosen index fits `list`
  // directly. With one draft, one active and one completed blueprint there are two candidates, so
  // the user is asked and sees all three.
  for (const auto& blueprint : list) labels.push_back(fmt::format("{} [{}]", blueprint.name, blueprint.status));
  const std::optional<std::size_t> chosen = terminal.choose("Select a blueprint to review", labels);
  // No choice and an index outside the list end the same way, which keeps the access below within
  // bounds.
  if (!chosen || *chosen >= list.size()) throw AppError::cancelled();
  return list[*chosen].id;
}

// Parses the JSON that extract_json takes from the answer. On failure the log gets the start of
// the raw answer, standard error gets a shorter preview, and the exception carries the parser's
// message. Since it throws, the caller never goes on with an empty review.
nlohmann::json parse_review(output::Terminal& terminal, const std::string& answer) {
  auto parsed = json::read_text<nlohmann::json>(extract_json(answer));
  if (parsed) return std::move(*parsed);
  const std::string message = parsed.error().to_string();
  output::debug_logger::log_error("BLUEPRINT_REVIEW", fmt::format("Failed to parse review JSON: {} — raw: {}", message,
                                                                  text::first_characters(answer, kLoggedCharacters)));
  // Counted and cut in characters rather than bytes, so no multi-byte character is split. An
  // answer of exactly 300 characters is shown whole; one of 301 shows 300 and then "...".
  const std::string preview = text::character_count(answer) <= kReviewPreviewCharacters
                                  ? answer
                                  : fmt::format("{}...", text::first_characters(answer, kReviewPreviewCharacters));
  terminal.err(fmt::format("  {} Raw output preview:\n  {}\n", terminal.paint("✗", kRed),
                           terminal.paint(shown(preview), kGrey)));
  throw AppError::other(fmt::format("Failed to parse AI review output as JSON: {}", message));
}

}  // namespace

// Scales a score out of ten to a percentage so that filled_cells does the rounding and the
// clamping: 7.5 becomes 75 and fills 8 cells. The colour is taken from the unrounded score, so
// that same 7.5 is yellow, as green starts at 8. The loop's 10 has to agree with the most cells
// filled_cells returns.
std::string score_bar(const output::Terminal& terminal, double score) {
  const unsigned filled = filled_cells(score * 10.0);
  std::string cells = "[";
  for (unsigned i = 0; i < 10; ++i) cells += i < filled ? "█" : "░";
  cells += "]";
  const Style style = score >= 8 ? kGreen : score >= 5 ? kYellow : kRed;
  return terminal.paint(cells, style);
}

// An absent category gives an empty string, so the caller can append the result without a check. A
// category that is there but has no usable score keeps its line, with an empty bar and 0/10.
// Findings that are not strings are passed over.
std::string review_category(const output::Terminal& terminal, const nlohmann::json& review, std::string_view key,
                            std::string_view label) {
  const nlohmann::json* category = member(review, key);
  if (!category) return {};
  const nlohmann::json* score = member(*category, "score");
  std::string text = fmt::format("  {} {} {}/10\n", score_bar(terminal, number_of(score)), label, plain_number(score));
  for (const nlohmann::json& finding : entries(member(*category, "findings"), kFindingsShown)) {
    if (finding.is_string()) {
      text += fmt::format("    {} {}\n", terminal.paint("•", kGrey), shown(finding.get_ref<const std::string&>()));
    }
  }
  return text;
}

// Builds the whole report as one string and prints nothing itself. The overall line is there for
// any JSON value: an empty object gives "0.0/10" and "unknown". The other parts depend on their
// members being present, and the spans and pointers used here all lead into `review`.
std::string render_review(const output::Terminal& terminal, const nlohmann::json& review) {
  const nlohmann::json* overall = member(review, "overall_score");
  std::string text = fmt::format("  {} Blueprint Review\n\n", terminal.paint("★", kCyan));
  // The overall score has one fixed decimal, so 8 reads "8.0/10", while the categories print the
  // number as given, "8/10".
  text += fmt::format("  {} Overall: {:.1f}/10  {}\n", score_bar(terminal, number_of(overall)), number_of(overall),
                      recommendation_label(terminal, review));
  if (const std::optional<std::string> summary = text_member(review, "summary")) {
    text += fmt::format("\n  {}\n", terminal.paint(shown(*summary), kGrey));
  }
  text += "\n";
  text += review_category(terminal, review, "architecture_alignment", "Architecture");
  text += review_category(terminal, review, "feasibility", "Feasibility");
  if (const nlohmann::json* ordering = member(review, "task_ordering")) text += task_issue_lines(terminal, *ordering);

  const nlohmann::json* estimates = member(review, "estimate_validation");
  if (estimates && estimates->is_object()) {
    const nlohmann::json* hours = member(*estimates, "total_hours");
    // Unlike a score, a missing total drops its line, since "0 hours" would read as an estimate.
    if (hours && hours->is_number()) {
      text += fmt::format("  {} Estimated total: {} hours\n", terminal.paint("~", kGrey), plain_number(hours));
    }
    // No limit is passed here, nor for risks and missing considerations below, so their entries
    // are not cut off as findings and issues are.
    for (const nlohmann::json& concern : entries(member(*estimates, "concerns"))) {
      text += fmt::format("    {} {} — {}\n", terminal.paint("⚠", kYellow),
                          shown(text_member(concern, "task_name").value_or("?")),
                          shown(text_member(concern, "reason").value_or("")));
    }
  }

  const std::span<const nlohmann::json> risks = entries(member(review, "risk_assessment"));
  // The heading is tied to the entries, so an absent, empty or wrongly typed member leaves no bare
  // title behind.
  if (!risks.empty()) {
    text += fmt::format("\n  {} Risks\n", terminal.paint("⚠", kYellow));
    for (const nlohmann::json& risk : risks) {
      text += fmt::format("    [{}] {} — {}\n", risk_tag(terminal, text_member(risk, "severity")),
                          terminal.paint(shown(text_member(risk, "area").value_or("?")), kBold),
                          shown(text_member(risk, "description").value_or("")));
    }
  }

  const std::span<const nlohmann::json> missing = entries(member(review, "missing_considerations"));
  if (!missing.empty()) {
    text += fmt::format("\n  {} Missing Considerations\n", terminal.paint("~", kCyan));
    for (const nlohmann::json& item : missing) {
      if (item.is_string()) {
        text += fmt::format("    {} {}\n", terminal.paint("•", kGrey), shown(item.get_ref<const std::string&>()));
      }
    }
  }
  return text;
}

// Runs the whole command. Failures travel as exceptions: one thrown while choosing, fetching,
// serializing or parsing stops everything after it, and so the service receives nothing unless the
// agent's answer was valid JSON.
void review(const BlueprintReview& args, CommandContext& context) {
  output::Terminal& terminal = context.terminal;
  const BlueprintContext blueprints = resolve_context(context);
  const std::string id = choose_blueprint(terminal, blueprints, args.id);

  print(terminal, fmt::format("  {} Fetching blueprint...\n", terminal.paint("→", kGrey)));
  // Fetched by id even when the list was just read, because the list holds summaries and the agent
  // needs the full detail.
  const types::api::BlueprintDetail blueprint = services::get_blueprint(*blueprints.client, blueprints.org_id, id).data;
  print(terminal,
        fmt::format("  {} Fetched: {}\n", terminal.paint("✓", kGreen), terminal.paint(shown(blueprint.name), kBold)));

  // The agent reviews the blueprint as it is, or not at all: never an empty stand-in.
  std::string blueprint_json;
  // A serialization error is logged and thrown again as an AppError, which stops the command
  // before the agent is started.
  try {
    blueprint_json = types::api::serialize_blueprint_detail(blueprint);
  } catch (const std::exception& error) {
    output::debug_logger::log_error("BLUEPRINT_REVIEW", fmt::format("Failed to serialize blueprint: {}", error.what()));
    throw AppError::other(fmt::format("Failed to serialize blueprint: {}", error.what()));
  }

  print(terminal, fmt::format("  {} Running AI review with {} (this may take a few minutes)...\n\n",
                              terminal.paint("→", kGrey), terminal.paint(kModel, kCyan)));
  const std::string answer = run_claude(blueprint_json, kReviewPrompt, kModel, kMaxTurns);
  const nlohmann::json parsed = parse_review(terminal, answer);
  // Printed before the upload, so the review is already on the screen if saving it fails.
  print(terminal, render_review(terminal, parsed) + "\n");

  print(terminal, fmt::format("  {} Uploading review...\n", terminal.paint("→", kGrey)));
  // Sends the complete parsed answer, including findings and issues beyond the display limits and
  // members the schema does not name. The model is recorded as "claude-opus".
  services::save_blueprint_review(*blueprints.client, blueprints.org_id, id, parsed, fmt::format("claude-{}", kModel));
  print(terminal, fmt::format("  {} Review saved. View in the dashboard.\n", terminal.paint("✓", kGreen)));
}

}  // namespace vantrel::commands::blueprint
