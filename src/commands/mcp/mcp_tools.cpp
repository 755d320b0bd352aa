/*
 * Runs the agent's queries against the service and turns the JSON answers into short plain texts.
 * A tool first awaits tool_context, which puts a token into the client and then settles the
 * organisation and project; a problem there becomes the tool's failure text. It then builds a body
 * or path, sends the request through service_answer on the worker pool and hands the answer to a
 * formatter. The formatters read JSON through the small helpers at the top, so a missing or
 * mistyped field turns into a default instead of an exception. The client's token and the resolved
 * pair are shared between calls through McpServerState.
 */
#include "commands/mcp/mcp_tools.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "json/date_time.hpp"
#include "output/debug_log.hpp"
#include "services/client/api_client.hpp"
#include "services/client/api_url.hpp"
#include "services/client/artifact_endpoints.hpp"
#include "services/client/project_endpoints.hpp"
#include "services/project/git_detector.hpp"
#include "services/project/resolution_cache.hpp"
#include "services/project/stack_detector.hpp"
#include "services/sign_in/auth_manager.hpp"
#include "text/case.hpp"
#include "text/debug_text.hpp"
#include "text/rfc3339.hpp"
#include "text/utf8.hpp"
#include "text/white_space.hpp"

namespace vantrel::commands::mcp {

using Json = nlohmann::json;
using runtime::Task;
namespace api = types::api;

namespace {

constexpr std::string_view mcp_tools_log = "MCP";

// --- Reading answers: a fixed default for every missing or mistyped value ---------------------

const Json& null_json() {
  // Static, so that the helpers below can return a reference to it when there is nothing to refer
  // to.
  static const Json null;
  return null;
}

// Calls can be nested without checks: when the inner key is missing, the outer call gets null,
// which is not an object, and gives null again. The result refers into `value`, so that must
// outlive it.
const Json& member(const Json& value, std::string_view key) {
  if (!value.is_object()) return null_json();
  auto found = value.find(key);
  return found == value.end() ? null_json() : *found;
}

// For {"meta": {"result_count": 7}} the pointer "/meta/result_count" gives 7. The pointer text
// itself is parsed outside the try, so a malformed one throws; callers pass literals that start
// with a slash.
const Json& at_pointer(const Json& value, const char* pointer) {
  const Json::json_pointer path(pointer);
  try {
    return value.contains(path) ? value.at(path) : null_json();
  } catch (const Json::exception&) {
    return null_json();  // an array index in the pointer meets an object, or the reverse
  }
}

// An empty string is still a string and is kept; the fallback stands in for a missing, null or
// otherwise typed value.
std::string string_or(const Json& value, std::string_view fallback) {
  return value.is_string() ? value.get<std::string>() : std::string(fallback);
}

std::optional<std::string> string_of(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  return std::nullopt;
}

// A JSON integer that is not negative.
std::optional<std::uint64_t> unsigned_of(const Json& value) {
  // The JSON library stores a parsed non-negative integer as unsigned, but one built from a signed
  // C++ integer as signed, hence two checks. Both 7s are accepted; -3 and 2.0 give nothing.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return value.get<std::uint64_t>();
  return std::nullopt;
}

double number_or_zero(const Json& value) {
  return value.is_number() ? value.get<double>() : 0.0;
}

const Json& array_or_null(const Json& value) {
  return value.is_array() ? value : null_json();
}

// Elements of an array; none for anything else.
std::vector<std::reference_wrapper<const Json>> elements(const Json& value) {
  // Holds references, not copies: the array must outlive the list and stay unchanged while the
  // list is in use.
  std::vector<std::reference_wrapper<const Json>> items;
  if (value.is_array()) {
    for (const Json& item : value) items.emplace_back(item);
  }
  return items;
}

std::string trimmed(std::string_view text) {
  return std::string(text::trim_white_space(text));
}

// For "  ab  " the kept part starts at 2 and is 2 long, so the text is cut to 4 bytes and reads "
// ab". White space alone leaves an empty text. The subtraction needs trim_white_space to return a
// view into the same buffer.
std::string trim_end(std::string text) {
  std::string_view whole = text;
  std::string_view kept = text::trim_white_space(whole);
  // trim_white_space cuts both ends: keep the leading part as it was.
  const std::size_t end = kept.empty() ? 0 : static_cast<std::size_t>(kept.data() - whole.data()) + kept.size();
  text.resize(end);
  return text;
}

// Appends `block` when the text stays within the cap; otherwise the marker line. False once the
// marker is written.
bool append_capped(std::string& text, const std::string& block, std::string_view marker_end) {
  // The cap counts bytes, and a block that lands exactly on it still fits. Blocks go in whole or
  // not at all, so no character is split. The marker is added on top of the cap. Callers stop at
  // false, since a later, smaller block could still fit and would then follow the marker.
  if (text.size() + block.size() > kResultCapBytes) {
    text += kTruncatedMarker;
    text += marker_end;
    return false;
  }
  text += block;
  return true;
}

std::string two_decimals(double value) {
  return fmt::format("{:.2f}", value);
}

// --- Running blocking work ---------------------------------------------------------------------

// On the server's own workers: a slow service never holds a thread of the runtime.
template <typename F>
auto blocking(McpServerState& state, F work) {
  // The work is moved into the task, but what it captures by reference is not: the caller must
  // keep that alive until the await is over.
  return state.workers->run(std::move(work));
}

std::string error_text_of(const McpServerState& state, const AppError& error) {
  return error_text(error, state.api->base_url());
}

ToolResult failure(std::string text) {
  return ToolResult{std::move(text), true};
}

ToolResult success(std::string text) {
  return ToolResult{std::move(text), false};
}

// With a fallback of 10 and a maximum of 50, a missing value gives 10, 0 gives 1 and 500 gives 50.
// The maximum must be at least 1, as std::clamp requires.
std::uint32_t clamp_limit(std::optional<std::uint32_t> given, std::uint32_t fallback, std::uint32_t maximum) {
  return std::clamp<std::uint32_t>(given.value_or(fallback), 1, maximum);
}

// The `id` of the artifact's conversation, when both are as expected.
std::optional<std::string> conversation_id(const Json& artifact) {
  const Json& conversation = member(artifact, "conversation");
  if (!conversation.is_object()) return std::nullopt;
  return string_of(member(conversation, "id"));
}

}  // namespace

std::string unreachable_text(std::string_view reason) {
  return fmt::format("vantrel API is unreachable ({}). Retry once connectivity is restored.", reason);
}

// --- The context step -------------------------------------------------------------------------

Task<std::optional<std::string>> ensure_token(std::shared_ptr<McpServerState> state) {
  // An empty optional is the good outcome of this function; a string is the failure text for the
  // agent. This first value is only a placeholder until the check below assigns the real one.
  services::TokenRefreshResult token = services::TokenRefreshResult::no_refresh_token();
  try {
    // Capturing `state` by reference holds because it lives in this coroutine's frame, which stays
    // suspended until the worker is done.
    token = co_await blocking(*state, [&state] { return state->auth->get_valid_token(); });
  } catch (const AppError& error) {
    // The agent is told to sign in; the actual cause goes to the debug log alone. Exceptions other
    // than AppError pass through to the caller.
    output::debug_logger::log_error(mcp_tools_log, fmt::format("auth check failed: {}", error.message()));
    co_return std::string(kNotSignedInText);
  }
  switch (token.kind()) {
    case services::TokenRefreshResult::Kind::Success:
      // Done on each successful check, because the token returned may differ from the one the
      // client holds. The requests that follow in the same tool call then use it.
      state->api->set_token(token.token());
      co_return std::nullopt;
    case services::TokenRefreshResult::Kind::ConnectionError:
      // Kept apart from the sign-in text: with the service out of reach, signing in again would
      // not help, but a retry may.
      co_return unreachable_text(token.message());
    case services::TokenRefreshResult::Kind::NoRefreshToken:
    case services::TokenRefreshResult::Kind::AuthError:
      break;
  }
  co_return std::string(kNotSignedInText);
}

namespace {

// Detection, the resolution cache and the service, in that order; blocks its thread.
std::variant<ContextPair, std::string> find_context(const McpServerState& state) {
  std::optional<services::DetectedProject> detected;
  try {
    // A failing detection and one that finds nothing give the agent the same text; the log tells
    // them apart.
    detected = services::git_detector::detect_project();
  } catch (const AppError& error) {
    output::debug_logger::log_error(mcp_tools_log, fmt::format("git detection failed: {}", error.message()));
    return std::string(kNoProjectText);
  }
  if (!detected) return std::string(kNoProjectText);
  // One key, such as "acme/web", serves both the cache lookup and the question to the service, and
  // the answer is saved under it again.
  const std::string key = fmt::format("{}/{}", detected->org, detected->project);
  if (std::optional<api::ResolvedContext> cached = services::load_cached_resolution(key)) {
    return ContextPair{cached->org_id, cached->project_id};
  }
  api::ProjectResolutionResponse answer;
  try {
    answer = services::resolve_project(*state.api, key);
  } catch (const AppError& error) {
    output::debug_logger::log_error(mcp_tools_log, fmt::format("project resolution failed: {}", error.message()));
    return error_text_of(state, error);
  }
  const api::ProjectResolution& resolution = answer.data;
  // The organisation and the project are dereferenced below, so a match that lacks either one
  // counts as no project.
  if (!resolution.matched || !resolution.organization || !resolution.project) return std::string(kNoProjectText);
  // Reached only for a full match, so a project the service does not know is asked for again on
  // the next call.
  services::save_cached_resolution(api::ResolvedContext{.org_id = resolution.organization->id,
                                                        .org_name = resolution.organization->name,
                                                        .org_slug = resolution.organization->slug,
                                                        .project_id = resolution.project->id,
                                                        .project_slug = resolution.project->slug,
                                                        .cached_at = std::nullopt},
                                   key);
  return ContextPair{resolution.organization->id, resolution.project->id};
}

}  // namespace

Task<std::variant<ContextPair, std::string>> project_context(std::shared_ptr<McpServerState> state) {
  // Held to the end: concurrent calls on a fresh server wait for the first resolution.
  runtime::AsyncRwLock::Guard guard = co_await state->resolved_lock.lock();
  // From the first success on, calls end here without detection, cache or service, even if the
  // working directory has changed since.
  if (state->resolved) co_return *state->resolved;
  // An organisation override skips detection altogether, and the project override is read only
  // together with it. Without a project override the pair has no project, and the tools that need
  // one answer with the no-project text.
  if (state->org_override) {
    state->resolved = ContextPair{*state->org_override, state->project_override};
    co_return *state->resolved;
  }
  // The lock stays held across this suspension, which is why it is an asynchronous one: waiting
  // calls suspend instead of blocking a thread. The bare pointer stays valid because this frame
  // keeps its share of the state until the await ends.
  std::variant<ContextPair, std::string> found =
      co_await blocking(*state, [raw = state.get()] { return find_context(*raw); });
  // A failure is not kept: the next call tries again.
  if (const auto* pair = std::get_if<ContextPair>(&found)) state->resolved = *pair;
  co_return found;
}

Task<std::variant<ContextPair, std::string>> tool_context(std::shared_ptr<McpServerState> state) {
  // The token comes first because resolving the project may call the service. It is checked on
  // each call, whereas the pair is resolved once; a sign-in problem is therefore reported ahead of
  // a missing project.
  if (std::optional<std::string> failure = co_await ensure_token(state)) co_return std::move(*failure);
  co_return co_await project_context(std::move(state));
}

// --- Text helpers ------------------------------------------------------------------------------

std::string truncate_content(std::string_view text, std::size_t max_characters) {
  // Counts characters rather than bytes, so that text outside ASCII is neither shortened too early
  // nor cut inside a character.
  if (text::character_count(text) <= max_characters) return std::string(text);
  // "hello world" cut to 6 is "hello ", which loses its trailing space and becomes "hello…". The
  // ellipsis is not counted, so the result can be one character longer than the maximum.
  std::string cut = trim_end(std::string(text::first_characters(text, max_characters)));
  return cut + "…";
}

// --- The requests ------------------------------------------------------------------------------

Json search_request_body(const api::SearchProjectContextInput& input, const std::optional<std::string>& project_id) {
  // Optional fields are left out of the body when not given, rather than sent as null.
  Json body = Json::object();
  if (input.artifact_type) body["artifact_type"] = *input.artifact_type;
  body["limit"] = clamp_limit(input.limit, 10, 50);
  if (project_id) body["project_id"] = *project_id;
  body["query"] = input.query;
  // An empty tag list is treated like a missing one.
  if (input.tags && !input.tags->empty()) body["tags"] = *input.tags;
  return body;
}

Json prior_work_request_body(const api::FindPriorWorkInput& input, const std::optional<std::string>& project_id) {
  Json body = Json::object();
  body["limit"] = clamp_limit(input.limit, 5, 20);
  if (project_id) body["project_id"] = *project_id;
  body["query"] = input.query;
  // The body goes to the same request as a context search; this scope is what narrows it to past
  // sessions.
  body["scope"] = "sessions";
  return body;
}

// The window defaults to 30 minutes and reaches at most 1440, a full day. The clamped values are
// used for both the request and the text shown, so the two agree.
ActiveWorkWindow active_work_window(const api::GetActiveWorkInput& input) {
  return ActiveWorkWindow{.minutes = clamp_limit(input.since_minutes, 30, 1440),
                          .include_self = input.include_self.value_or(false),
                          .limit_per_user = clamp_limit(input.limit_per_user, 3, 25)};
}

std::string active_work_path(std::string_view org_id, std::string_view project_id, const ActiveWorkWindow& window,
                             std::chrono::system_clock::time_point now) {
  // With 30 minutes and a time of 12:00:45.9 this gives 11:30:45. Rounding down can only lengthen
  // the window by a fraction of a second, not shorten it.
  const auto since = std::chrono::floor<std::chrono::seconds>(now - std::chrono::minutes(window.minutes));
  return services::api_path({org_id, "projects", project_id, "active_work"},
                            {{"since", text::format_rfc3339(since, 0, text::UtcSuffix::z)},
                             {"include_self", window.include_self ? "true" : "false"},
                             {"limit_per_user", std::to_string(window.limit_per_user)}});
}

std::string conventions_path(std::string_view org_id, const std::vector<std::string>& stacks, std::string_view format) {
  services::Query query;
  // The key is repeated for each stack: two stacks give two stacks[] pairs ahead of the format,
  // and an empty list leaves the format alone.
  for (const std::string& stack : stacks) query.push_back({"stacks[]", stack});
  query.push_back({"format", std::string(format)});
  return services::api_path({org_id, "playbooks", "for_sync"}, query);
}

// --- The texts -----------------------------------------------------------------------------------

namespace {

enum class SearchKind { Search, PriorWork };

// Both searches answer in the same shape; the kind picks the wording, the fallback name and which
// identifiers follow the content.
std::string format_items(const Json& answer, SearchKind kind) {
  const Json& items = array_or_null(member(answer, "data"));
  // A mistyped or missing list reads the same as an empty one, and the count line is then left
  // out.
  if (!items.is_array() || items.empty()) {
    return kind == SearchKind::Search ? "No matching project context found." : "No prior sessions match.";
  }
  std::string text;
  for (const Json& item : items) {
    const Json& artifact = member(item, "artifact");
    std::string block;
    // The content is trimmed first so that leading white space does not use up the 700 characters.
    // The trimmed view points into a temporary string, which lives until truncate_content has made
    // its copy at the end of this statement.
    const std::string content = truncate_content(text::trim_white_space(string_or(member(item, "content"), "")), 700);
    const std::string score = two_decimals(number_or_zero(member(item, "score")));
    if (kind == SearchKind::Search) {
      block = fmt::format("## {} ({}, score {})\n{}\n", string_or(member(artifact, "name"), "(unnamed)"),
                          string_or(member(artifact, "artifact_type"), "unknown"), score, content);
      if (auto id = string_of(member(artifact, "id"))) block += fmt::format("artifact: {}\n", *id);
      if (auto conversation = conversation_id(artifact)) block += fmt::format("conversation: {}\n", *conversation);
    } else {
      block = fmt::format("## {} (score {})\n{}\n", string_or(member(artifact, "name"), "(untitled session)"), score,
                          content);
      // The session identifier is shown only beside a conversation identifier; an item without one
      // gets no such line.
      if (auto conversation = conversation_id(artifact)) {
        block += fmt::format("conversation: {}", *conversation);
        const Json& session = member(member(artifact, "conversation"), "claude_session_id");
        if (session.is_string()) block += fmt::format(" (claude_session_id: {})", session.get<std::string>());
        block += "\n";
      }
    }
    block += "\n";
    // Leaves the loop only: the count line below still follows the marker.
    if (!append_capped(text, block, "\n\n")) break;
  }
  // The service's own count is preferred and may differ from the number of items sent. The
  // fallback counts the items in the answer, including those the cap has kept out of the text.
  const std::uint64_t count = unsigned_of(at_pointer(answer, "/meta/result_count")).value_or(items.size());
  if (kind == SearchKind::Search) {
    text += fmt::format("{} results, mode={}", count, string_or(at_pointer(answer, "/meta/search_mode"), "unknown"));
  } else {
    text += fmt::format("{} prior sessions", count);
  }
  return text;
}

// 3599 seconds give "59m ago", 3600 give "1h ago" and 5400 also "1h ago", as the division drops
// the remainder. A time ahead of the clock, as with clocks that differ, gives "0m ago" instead of
// a negative age.
std::string conversation_age(std::chrono::system_clock::time_point updated, std::chrono::system_clock::time_point now) {
  const std::int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(now - updated).count();
  const std::int64_t minutes = std::max<std::int64_t>(seconds / 60, 0);
  if (seconds < 3600) return fmt::format("{}m ago", minutes);
  return fmt::format("{}h ago", minutes / 60);
}

}  // namespace

std::string format_search_results(const Json& answer) {
  return format_items(answer, SearchKind::Search);
}

std::string format_prior_work(const Json& answer) {
  return format_items(answer, SearchKind::PriorWork);
}

std::string format_active_work(const Json& answer, std::uint32_t window_minutes,
                               std::chrono::system_clock::time_point now) {
  const Json& users = at_pointer(answer, "/data/users");
  if (!users.is_array() || users.empty()) return fmt::format("No active work in the last {} minutes.", window_minutes);
  std::string text = fmt::format("{} teammate{} active in the last {} minutes\n", users.size(),
                                 users.size() == 1 ? "" : "s", window_minutes);
  for (const Json& user : users) {
    std::vector<std::string> lines;
    for (const Json& conversation : elements(member(user, "active_conversations"))) {
      std::string title = "(untitled)";
      // The first of these keys that holds a string names the conversation, so their order is the
      // order of preference.
      for (const char* key : {"codename", "short_summary", "external_id"}) {
        if (auto found = string_of(member(conversation, key))) {
          title = *found;
          break;
        }
      }
      std::string line = fmt::format("conversation: \"{}\"", truncate_content(title, 80));
      if (auto repository = string_of(at_pointer(conversation, "/repository/name"))) line += " in " + *repository;
      if (auto updated = string_of(member(conversation, "updated_at"))) {
        vantrel::json::DateTimeParse parsed = vantrel::json::parse_rfc3339(*updated);
        // A time that cannot be parsed costs the line its age, not the whole entry.
        if (parsed.ok()) line += fmt::format(" (active {})", conversation_age(parsed.value.time_point(), now));
      }
      lines.push_back(std::move(line));
    }
    for (const Json& task : elements(member(user, "claimed_blueprint_tasks"))) {
      lines.push_back(fmt::format("task: \"{}\" ({})",
                                  truncate_content(string_or(member(task, "name"), "(untitled)"), 80),
                                  string_or(member(task, "status"), "in_progress")));
    }
    // A user with neither conversations nor claimed tasks would leave a name with nothing after
    // it.
    if (lines.empty()) continue;
    std::string who = string_of(member(user, "name")).value_or(string_or(member(user, "email"), "(unknown)"));
    // One line per user, for example: Ann — conversation: "login" in web (active 5m ago); task:
    // "Fix form" (in_progress).
    std::string block = fmt::format("{} — {}\n", who, fmt::join(lines, "; "));
    if (!append_capped(text, block, "\n")) break;
  }
  return trim_end(std::move(text));
}

std::string format_blueprint_state(const Json& answer, const std::optional<std::string>& epic_filter) {
  const Json& blueprint = member(answer, "active_blueprint");
  // A missing blueprint and an explicit null look the same here, since member gives null for both.
  if (!answer.is_object() || blueprint.is_null()) return "No active blueprint for this project.";
  // The progress block is preferred; the flat count on the blueprint stands in when it is missing
  // or not a non-negative integer, and 0 when both are.
  const auto count_of = [&](const char* pointer, const char* fallback_key) -> std::uint64_t {
    if (auto value = unsigned_of(at_pointer(blueprint, pointer))) return *value;
    return unsigned_of(member(blueprint, fallback_key)).value_or(0);
  };
  const std::uint64_t completed = count_of("/progress/completed", "completed_task_count");
  const std::uint64_t total = count_of("/progress/total", "task_count");
  const Json& given_percentage = at_pointer(blueprint, "/progress/percentage");
  double percentage = 0;
  // A percentage from the service wins over the counts. Otherwise it is worked out, with a total
  // of 0 leaving 0 so that nothing is divided by zero.
  if (given_percentage.is_number()) {
    percentage = given_percentage.get<double>();
  } else if (total > 0) {
    percentage = static_cast<double>(completed) / static_cast<double>(total) * 100.0;
  }
  // Nearest whole number, an exact half to the even neighbour; never "-0".
  double rounded = std::nearbyint(percentage);
  // A value such as -0.2 rounds to negative zero, which compares equal to 0 but would be printed
  // with its sign.
  if (rounded == 0) rounded = 0;
  std::string text =
      fmt::format("Blueprint \"{}\" ({}) — {}/{} tasks ({:.0f}%)\n", string_or(member(blueprint, "name"), "(unnamed)"),
                  string_or(member(blueprint, "status"), "active"), completed, total, rounded);

  const std::optional<std::string> filter = epic_filter ? std::optional(text::to_lower(*epic_filter)) : std::nullopt;
  for (const Json& epic : elements(member(blueprint, "epics"))) {
    const std::string name = string_or(member(epic, "name"), "(unnamed epic)");
    // A match anywhere in the name is enough, whatever the case: "auth" finds "User Auth". An
    // empty filter is found in every name and so hides nothing.
    if (filter && text::to_lower(name).find(*filter) == std::string::npos) continue;
    std::uint64_t done = 0, in_progress = 0, pending = 0, other = 0;
    std::vector<std::string> entries;
    for (const Json& task : elements(member(epic, "tasks"))) {
      // A task without a readable status counts as pending.
      const std::string status = string_or(member(task, "status"), "pending");
      if (status == "done" || status == "completed") {
        ++done;
      } else if (status == "in_progress") {
        // Tasks in progress are also listed with their assignee; the other groups are given as
        // numbers, which keeps an epic to one line.
        ++in_progress;
        entries.push_back(fmt::format("\"{}\" ({})",
                                      truncate_content(string_or(member(task, "name"), "(untitled)"), 70),
                                      string_or(at_pointer(task, "/assigned_to/name"), "unassigned")));
      } else if (status == "pending") {
        ++pending;
      } else {
        ++other;
      }
    }
    std::string line = fmt::format("{}: {} done / {} in_progress / {} pending", name, done, in_progress, pending);
    // Statuses unknown to this code appear only when there are some, so that the numbers still add
    // up to the epic's tasks.
    if (other > 0) line += fmt::format(" / {} other", other);
    if (!entries.empty()) line += fmt::format(" — in progress: {}", fmt::join(entries, ", "));
    line += "\n";
    // Ends the epics only; the user's tasks still follow, with their lines checked against the cap
    // in turn.
    if (!append_capped(text, line, "\n")) break;
  }

  // These sit beside the blueprint in the answer, not inside it, and the epic filter does not
  // apply to them.
  const Json& user_tasks = member(answer, "user_tasks");
  if (user_tasks.is_array() && !user_tasks.empty()) {
    text += "Your tasks:\n";
    for (const Json& task : user_tasks) {
      std::string line = fmt::format("- {} \"{}\" ({})\n", string_or(member(task, "id"), "?"),
                                     truncate_content(string_or(member(task, "name"), "(untitled)"), 70),
                                     string_or(member(task, "status"), "pending"));
      if (!append_capped(text, line, "\n")) break;
    }
  } else {
    text += "Your tasks: none assigned.";
  }
  return trim_end(std::move(text));
}

std::string format_conventions(const Json& answer, const std::vector<std::string>& stacks) {
  const Json& data = member(answer, "data");
  const std::string content = trimmed(string_or(member(data, "content"), ""));
  const std::optional<std::uint64_t> playbooks = unsigned_of(member(data, "playbook_count"));
  // Both a positive playbook count and some text are required; a missing count is treated like 0.
  if (playbooks && *playbooks > 0 && !content.empty()) {
    return fmt::format("playbooks: {}, conventions: {}, version: {}\n\n{}", *playbooks,
                       unsigned_of(member(data, "convention_count")).value_or(0),
                       string_or(member(data, "version_hash"), "unknown"), content);
  }
  // Naming the stacks shows the agent what was asked for, which matters when they were detected
  // rather than given.
  return fmt::format("No playbook conventions for stacks [{}].", fmt::join(stacks, ", "));
}

// --- The tools -----------------------------------------------------------------------------------

namespace {

// The request of a tool on the server's workers: the answer, or the failure text. The request is
// held by the caller's frame while it runs.
Task<std::variant<Json, std::string>> service_answer(McpServerState& state, const std::function<Json()>& request) {
  std::variant<Json, std::string> outcome;
  try {
    // The worker calls the request through a reference, while this coroutine and its caller stay
    // suspended. An AppError thrown there comes back through the await and is turned into text
    // below; other exceptions go on to the caller.
    Json answer = co_await blocking(state, [&request] { return request(); });
    outcome = std::move(answer);
  } catch (const AppError& error) {
    outcome = error_text_of(state, error);
  }
  co_return outcome;
}

using SearchInput = std::variant<api::SearchProjectContextInput, api::FindPriorWorkInput>;

Task<ToolResult> run_search(std::shared_ptr<McpServerState> state, SearchInput input) {
  auto context = co_await tool_context(state);
  if (auto* text = std::get_if<std::string>(&context)) co_return failure(std::move(*text));
  const ContextPair pair = std::get<ContextPair>(std::move(context));
  // Points into `input`, which this coroutine owns, so it can still choose the formatter after the
  // awaits. A null pointer means a prior-work search.
  const auto* search = std::get_if<api::SearchProjectContextInput>(&input);
  // A missing project is no failure here: the body simply goes without project_id.
  const Json body = search ? search_request_body(*search, pair.project_id)
                           : prior_work_request_body(std::get<api::FindPriorWorkInput>(input), pair.project_id);
  // Captures by reference; the state, the pair and the body live in this frame until the answer
  // has arrived.
  const std::function<Json()> request = [&] { return services::search_artifacts(*state->api, pair.org_id, body); };
  auto answer = co_await service_answer(*state, request);
  if (auto* text = std::get_if<std::string>(&answer)) co_return failure(std::move(*text));
  co_return success(search ? format_search_results(std::get<Json>(answer)) : format_prior_work(std::get<Json>(answer)));
}

}  // namespace

Task<ToolResult> search_project_context(api::SearchProjectContextInput input, std::shared_ptr<McpServerState> state) {
  co_return co_await run_search(std::move(state), SearchInput(std::move(input)));
}

Task<ToolResult> find_prior_work(api::FindPriorWorkInput input, std::shared_ptr<McpServerState> state) {
  co_return co_await run_search(std::move(state), SearchInput(std::move(input)));
}

Task<ToolResult> get_active_work(api::GetActiveWorkInput input, std::shared_ptr<McpServerState> state) {
  auto context = co_await tool_context(state);
  if (auto* text = std::get_if<std::string>(&context)) co_return failure(std::move(*text));
  const ContextPair pair = std::get<ContextPair>(std::move(context));
  // The project is part of the path, so a pair from an organisation override alone ends here.
  if (!pair.project_id) co_return failure(std::string(kNoProjectText));
  const ActiveWorkWindow window = active_work_window(input);
  const std::string path = active_work_path(pair.org_id, *pair.project_id, window, state->now());
  state->api->log("API", fmt::format("active work: org={} project={}", pair.org_id, *pair.project_id));
  const std::function<Json()> request = [&] { return state->api->get<Json>(path); };
  auto answer = co_await service_answer(*state, request);
  if (auto* text = std::get_if<std::string>(&answer)) co_return failure(std::move(*text));
  // The clock is read again, so the ages shown are measured when the answer is formatted, not when
  // the request was built.
  co_return success(format_active_work(std::get<Json>(answer), window.minutes, state->now()));
}

Task<ToolResult> get_blueprint_state(api::GetBlueprintStateInput input, std::shared_ptr<McpServerState> state) {
  auto context = co_await tool_context(state);
  if (auto* text = std::get_if<std::string>(&context)) co_return failure(std::move(*text));
  const ContextPair pair = std::get<ContextPair>(std::move(context));
  if (!pair.project_id) co_return failure(std::string(kNoProjectText));
  state->api->log("API", fmt::format("active blueprint (raw): org={} project={}", pair.org_id, *pair.project_id));
  const std::string path = services::api_path({pair.org_id, "projects", *pair.project_id, "blueprints", "active"});
  const std::function<Json()> request = [&] { return state->api->get<Json>(path); };
  auto answer = co_await service_answer(*state, request);
  if (auto* text = std::get_if<std::string>(&answer)) co_return failure(std::move(*text));
  // The filter is not sent to the service; the whole blueprint is fetched and narrowed while it is
  // formatted.
  co_return success(format_blueprint_state(std::get<Json>(answer), input.epic_filter));
}

Task<ToolResult> get_conventions(api::GetConventionsInput input, std::shared_ptr<McpServerState> state) {
  auto context = co_await tool_context(state);
  if (auto* text = std::get_if<std::string>(&context)) co_return failure(std::move(*text));
  const ContextPair pair = std::get<ContextPair>(std::move(context));
  const std::string format = input.format.value_or("concise");
  // Checked before the stacks are detected and the playbooks requested, so a wrong value costs
  // neither.
  if (format != "concise" && format != "verbose") {
    co_return failure(fmt::format(R"(Invalid format "{}". Must be "concise" or "verbose".)", format));
  }
  std::vector<std::string> stacks;
  // An empty list is treated as not given and leads to detection.
  if (input.stacks && !input.stacks->empty()) {
    stacks = *input.stacks;
  } else {
    // Detection runs on a worker because it blocks its thread. Its failure is not the tool's
    // failure: the list stays empty and the request goes out without stacks.
    stacks = co_await blocking(*state, []() -> std::vector<std::string> {
      try {
        return services::stack_detector::detect_in_current_dir().stacks;
      } catch (const std::exception&) {
        return {};
      }
    });
  }
  const std::string path = conventions_path(pair.org_id, stacks, format);
  state->api->log("API",
                  fmt::format("playbooks for_sync: org={} stacks={}", pair.org_id, text::debug_string_list(stacks)));
  const std::function<Json()> request = [&] { return state->api->get<Json>(path); };
  auto answer = co_await service_answer(*state, request);
  if (auto* text = std::get_if<std::string>(&answer)) co_return failure(std::move(*text));
  co_return success(format_conventions(std::get<Json>(answer), stacks));
}

}  // namespace vantrel::commands::mcp
