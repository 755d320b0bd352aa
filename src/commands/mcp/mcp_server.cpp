/*
 * Answers the agent's tools/list and tools/call requests from one registry that is built on first
 * use. An entry pairs the texts and schema of the listing with a reader that turns a call's JSON
 * arguments into a closure ready to run. handle_request picks the method; call_tool then checks
 * the request, finds the entry, reads the arguments, awaits the closure with the shared state and
 * wraps its text. Reading comes before running, so a malformed call is turned down without
 * starting a tool.
 */
#include "commands/mcp/mcp_server.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "commands/mcp/mcp_tools.hpp"
#include "output/debug_log.hpp"
#include "text/url_credentials.hpp"
#include "types/api/mcp_tool_inputs.hpp"
#include "vantrel/build_config.hpp"

namespace vantrel::commands::mcp {

using Json = nlohmann::json;
using runtime::Task;
namespace api = types::api;

namespace {

constexpr int kInvalidParams = -32602;
// Given for a task request whose tool name is not in the registry.
constexpr int kInternalError = -32603;

constexpr std::string_view kInstructions =
    "vantrel institutional memory for this project: search uploaded docs, meeting transcripts, and past sessions; "
    "find prior work; see who is working on what; check playbook conventions; and read the active Blueprint plan.";

// Hides the tool's input type inside the closures, so that tools with different inputs fit in one
// vector. The entry keeps views and a bare pointer: the name, the description and the schema must
// outlive the registry, as string literals and the storage of schema_of do.
template <class Input>
ToolEntry entry(std::string_view name, std::string_view description, const Json* schema,
                Task<ToolResult> (*tool)(Input, std::shared_ptr<McpServerState>)) {
  return ToolEntry{name, description, schema,
                   [tool](const std::optional<Json>& arguments) -> std::variant<ToolRun, std::string> {
                     auto input = api::read_tool_input<Input>(arguments);
                     if (!input) return input.error().to_string();
                     return ToolRun([tool, input = std::move(*input)](std::shared_ptr<McpServerState> state) {
                       // The tool takes its input by value, so the coroutine owns a copy and does
                       // not depend on this closure once it has been started.
                       return tool(input, std::move(state));
                     });
                   }};
}

const Json& schema_of(Json (*make)()) {
  // One per function, built on first use and kept for the process.
  static std::mutex mutex;
  // Held by pointer because the registry keeps the address of each schema: the vector may move its
  // elements as it grows, but the Json objects stay where they are.
  static std::vector<std::pair<Json (*)(), std::unique_ptr<Json>>> built;
  // Also held while make() runs, so a schema is built once even under concurrent calls. A maker
  // must not call schema_of itself, since the mutex is not recursive.
  std::lock_guard lock(mutex);
  for (auto& [maker, schema] : built) {
    if (maker == make) return *schema;
  }
  built.emplace_back(make, std::make_unique<Json>(make()));
  return *built.back().second;
}

// A new tool needs an input type that read_tool_input can read, a schema function, and a coroutine
// taking that input and the shared state. The listing sorts by name, so the order here does not
// show there.
std::vector<ToolEntry> build_registry() {
  std::vector<ToolEntry> tools;
  tools.push_back(entry<api::SearchProjectContextInput>(
      "search_project_context",
      "Hybrid lexical+semantic search over the project's institutional memory: uploaded docs (PRDs, contracts), "
      "meeting transcripts, agent emails/Slack, Drive imports, and vectorized past sessions. Use mid-session when you "
      "need background the codebase can't answer (decisions, requirements, prior discussions).",
      &schema_of(api::search_project_context_schema), search_project_context));
  tools.push_back(entry<api::FindPriorWorkInput>(
      "find_prior_work",
      "Find past conversations where someone on the team already worked on something similar (analyzed sessions are "
      "vectorized into the knowledge base). Use before starting non-trivial work to avoid re-solving solved problems "
      "and to learn from prior approaches.",
      &schema_of(api::find_prior_work_schema), find_prior_work));
  tools.push_back(entry<api::GetActiveWorkInput>(
      "get_active_work",
      "Who on the team is working on what in this project right now — open conversations and claimed Blueprint "
      "tasks grouped by user. Use to avoid collisions before touching a shared area or to find who to coordinate "
      "with.",
      &schema_of(api::get_active_work_schema), get_active_work));
  tools.push_back(entry<api::GetConventionsInput>(
      "get_conventions",
      "The organization's playbook conventions that apply to this project's tech stack — coding standards, legacy "
      "patterns, severity-tiered rules. Use when making implementation choices the playbook might govern.",
      &schema_of(api::get_conventions_schema), get_conventions));
  tools.push_back(entry<api::GetBlueprintStateInput>(
      "get_blueprint_state",
      "The project's active Blueprint (living plan): progress, epics, task statuses, and your assigned tasks. Use to "
      "understand where current work fits in the plan and what's claimed vs free.",
      &schema_of(api::get_blueprint_state_schema), get_blueprint_state));
  return tools;
}

// A failed tool is still a successful JSON-RPC answer: the text "x" with is_error set becomes one
// text block holding "x" beside isError true.
HandlerAnswer tool_answer(const ToolResult& result) {
  return HandlerAnswer::success(
      {{"content", Json::array({{{"type", "text"}, {"text", result.text}}})}, {"isError", result.is_error}});
}

}  // namespace

std::string error_text(const AppError& error, std::string_view api_base_url) {
  const auto unreachable = [](std::string_view base_url) {
    // The base URL may carry a user name and password, and this text goes to the agent, so they
    // are cut out first.
    return fmt::format("Cannot reach the vantrel API at {}. Retry once connectivity is restored.",
                       text::strip_url_credentials(base_url));
  };
  switch (error.kind()) {
    case AppError::Kind::NotAuthenticated:
    case AppError::Kind::AuthExpired:
      return std::string(kNotSignedInText);
    case AppError::Kind::ConnectionFailed:
      return unreachable(error.base_url());
    case AppError::Kind::Network:
      // The client reports a transport failure as Network; a refused connection and a time-out
      // read as the service being out of reach.
      if (error.title() == "Connection refused" || error.title() == "Connection timed out") {
        return unreachable(api_base_url);
      }
      // Network errors with another title get the general text below, with their own message.
      break;
    default:
      break;
  }
  return fmt::format("vantrel API error: {}", error.message());
}

McpServer::McpServer(std::shared_ptr<McpServerState> state) : state_(std::move(state)) {}

Json McpServer::get_info() {
  // The empty object under tools declares that tools are offered, with no optional feature of
  // theirs announced.
  return {{"protocolVersion", kServerProtocolVersion},
          {"capabilities", {{"tools", Json::object()}}},
          {"serverInfo", {{"name", "vantrel"}, {"version", build::version}}},
          {"instructions", kInstructions}};
}

// The static is initialised once, even with several threads arriving together, and is not changed
// afterwards. Pointers and iterators into it therefore stay valid, also across a suspended call.
const std::vector<ToolEntry>& McpServer::tool_router() {
  static const std::vector<ToolEntry> registry = build_registry();
  return registry;
}

Json McpServer::list_tools() {
  // Pointers are sorted rather than entries, which leaves the shared registry in its own order and
  // copies no closures.
  std::vector<const ToolEntry*> sorted;
  for (const ToolEntry& tool : tool_router()) sorted.push_back(&tool);
  std::sort(sorted.begin(), sorted.end(), [](const ToolEntry* a, const ToolEntry* b) { return a->name < b->name; });
  Json tools = Json::array();
  for (const ToolEntry* tool : sorted) {
    tools.push_back({{"name", tool->name}, {"description", tool->description}, {"inputSchema", *tool->input_schema}});
  }
  return {{"tools", std::move(tools)}};
}

// The parameters are taken by value so that the coroutine's frame owns them while it is suspended.
Task<HandlerAnswer> McpServer::handle_request(std::string method, Json params) {
  if (method == "tools/list") co_return HandlerAnswer::success(list_tools());
  if (method == "tools/call") co_return co_await call_tool(std::move(params));
  co_return HandlerAnswer::not_offered();
}

Task<HandlerAnswer> McpServer::call_tool(Json params) {
  if (!params.is_object()) co_return HandlerAnswer::failure(kInvalidParams, "failed to deserialize parameters");
  auto name = params.find("name");
  if (name == params.end() || !name->is_string()) {
    co_return HandlerAnswer::failure(kInvalidParams, "failed to deserialize parameters: missing field `name`");
  }
  const std::string tool_name = name->get<std::string>();
  auto task = params.find("task");
  // An explicit null counts as no task request.
  const bool task_requested = task != params.end() && !task->is_null();
  const auto& registry = tool_router();
  auto found =
      std::find_if(registry.begin(), registry.end(), [&](const ToolEntry& tool) { return tool.name == tool_name; });
  // A task request ends here and runs nothing: a known tool answers -32602, an unknown name
  // -32603. The check stands before the plain lookup failure, which would otherwise answer -32602
  // for both.
  if (task_requested) {
    if (found != registry.end()) {
      co_return HandlerAnswer::failure(kInvalidParams, "Tool does not support task-based invocation");
    }
    output::debug_log("MCP", "Enqueueing task for tool call: {}", tool_name);
    co_return HandlerAnswer::failure(kInternalError, "Task processing not implemented");
  }
  if (found == registry.end()) co_return HandlerAnswer::failure(kInvalidParams, "tool not found");
  // Missing and null arguments both reach the reader as nullopt. Another value, even one that is
  // not an object, is passed on for the reader to judge.
  std::optional<Json> arguments;
  auto given = params.find("arguments");
  if (given != params.end() && !given->is_null()) arguments = *given;
  std::variant<ToolRun, std::string> read = found->read(arguments);
  if (auto* failure = std::get_if<std::string>(&read)) {
    co_return HandlerAnswer::failure(kInvalidParams, fmt::format("failed to deserialize parameters: {}", *failure));
  }
  // The closure stays in this frame until the tool has finished, and the tool gets its own share
  // of the state. An exception from the tool is not caught here and reaches whoever awaits the
  // call.
  ToolResult result = co_await std::get<ToolRun>(read)(state_);
  co_return tool_answer(result);
}

}  // namespace vantrel::commands::mcp
