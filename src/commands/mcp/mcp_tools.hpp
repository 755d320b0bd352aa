#pragma once

// The five tools and the context step they share.
//
// Every tool begins with tool_context (a usable token on the shared client, then the
// organisation and project), sends one request of its own through the shared client on the
// server's own workers, reads the answer as a generic JSON value (a missing or mistyped field takes a
// fixed default) and writes one text. The formatting is split from the requests so that it can
// be checked on answers alone.

#include <chrono>
#include <cstddef>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "commands/mcp/mcp_server.hpp"
#include "runtime/task.hpp"
#include "types/api/mcp_tool_inputs.hpp"

namespace vantrel::commands::mcp {

inline constexpr std::string_view kNotSignedInText =
    "Not authenticated with vantrel. Run `vantrel auth login` in a terminal, then retry.";
inline constexpr std::string_view kNoProjectText =
    "No vantrel project resolved for this directory. Run `vantrel code` once here, or set "
    "VANTREL_ORG_ID/VANTREL_PROJECT_ID.";
// The blocks of a tool's text stop before this many bytes.
inline constexpr std::size_t kResultCapBytes = 8192;
inline constexpr std::string_view kTruncatedMarker = "… (response truncated)";

// "vantrel API is unreachable ({reason}). Retry once connectivity is restored."
std::string unreachable_text(std::string_view reason);

// --- The context step -------------------------------------------------------------------------

// Puts a usable token on the shared client: none when it did, else the failure text.
runtime::Task<std::optional<std::string>> ensure_token(std::shared_ptr<McpServerState> state);
// The organisation and optional project: the pair remembered from an earlier call, the
// overrides, or detection, the resolution cache and the service, in that order.
runtime::Task<std::variant<ContextPair, std::string>> project_context(std::shared_ptr<McpServerState> state);
// ensure_token, then project_context.
runtime::Task<std::variant<ContextPair, std::string>> tool_context(std::shared_ptr<McpServerState> state);

// --- Text helpers ------------------------------------------------------------------------------

// The text when it has at most `max_characters` characters; else its first `max_characters`
// characters without their trailing white space, then "…".
std::string truncate_content(std::string_view text, std::size_t max_characters);

// --- The requests ------------------------------------------------------------------------------

nlohmann::json search_request_body(const types::api::SearchProjectContextInput& input,
                                   const std::optional<std::string>& project_id);
nlohmann::json prior_work_request_body(const types::api::FindPriorWorkInput& input,
                                       const std::optional<std::string>& project_id);

struct ActiveWorkWindow {
  std::uint32_t minutes = 30;
  bool include_self = false;
  std::uint32_t limit_per_user = 3;
};
ActiveWorkWindow active_work_window(const types::api::GetActiveWorkInput& input);
// "/{org}/projects/{project}/active_work?since=…&include_self=…&limit_per_user=…"
std::string active_work_path(std::string_view org_id, std::string_view project_id, const ActiveWorkWindow& window,
                             std::chrono::system_clock::time_point now);

// "/{org}/playbooks/for_sync?stacks%5B%5D=…&format=…"
std::string conventions_path(std::string_view org_id, const std::vector<std::string>& stacks, std::string_view format);

// --- The texts from the answers -------------------------------------------------------------

std::string format_search_results(const nlohmann::json& answer);
std::string format_prior_work(const nlohmann::json& answer);
std::string format_active_work(const nlohmann::json& answer, std::uint32_t window_minutes,
                               std::chrono::system_clock::time_point now);
// The text, or "No active blueprint for this project." when the answer has none.
std::string format_blueprint_state(const nlohmann::json& answer, const std::optional<std::string>& epic_filter);
std::string format_conventions(const nlohmann::json& answer, const std::vector<std::string>& stacks);

// --- The tools ---------------------------------------------------------------------------------

runtime::Task<ToolResult> search_project_context(types::api::SearchProjectContextInput input,
                                                 std::shared_ptr<McpServerState> state);
runtime::Task<ToolResult> find_prior_work(types::api::FindPriorWorkInput input, std::shared_ptr<McpServerState> state);
runtime::Task<ToolResult> get_active_work(types::api::GetActiveWorkInput input, std::shared_ptr<McpServerState> state);
runtime::Task<ToolResult> get_conventions(types::api::GetConventionsInput input, std::shared_ptr<McpServerState> state);
runtime::Task<ToolResult> get_blueprint_state(types::api::GetBlueprintStateInput input,
                                              std::shared_ptr<McpServerState> state);

}  // namespace vantrel::commands::mcp
