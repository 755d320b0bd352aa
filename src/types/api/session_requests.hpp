#pragma once
// The bodies that carry a service session's life: created when the agent starts, updated while it
// runs, ended when it stops. Each is filled by its sender and written compactly in the key order
// below; an absent value leaves its key out, a present one is written even when zero or empty.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/json.hpp"
#include "types/api/model_token_usage.hpp"
#include "types/resources/enumerations.hpp"

namespace vantrel::types::api {

// One link of a shared resource's inheritance chain.
struct ResourceChainLink {
  resources::OwnerType tier = resources::OwnerType::Platform;
  std::string resource_id;
  std::optional<std::string> version_hash;
};

constexpr auto describe(json::Tag<ResourceChainLink>) {
  using R = ResourceChainLink;
  return json::record("ResourceChainLink", json::required("tier", &R::tier),
                      json::required("resource_id", &R::resource_id), json::optional("version_hash", &R::version_hash))
      .omit_absent();
}

// One of the organisation's shared resources in effect when the session starts.
struct ResourceSnapshotEntry {
  std::string name;
  resources::ResourceType resource_type = resources::ResourceType::Agent;
  std::string effective_version_hash;
  std::vector<ResourceChainLink> chain;  // written even when empty
};

constexpr auto describe(json::Tag<ResourceSnapshotEntry>) {
  using R = ResourceSnapshotEntry;
  return json::record("ResourceSnapshotEntry", json::required("name", &R::name),
                      json::required("resource_type", &R::resource_type),
                      json::required("effective_version_hash", &R::effective_version_hash),
                      json::required("chain", &R::chain))
      .omit_absent();
}

// The body of POST "/{org}/sessions". `remote_url` must not carry credentials: the endpoint
// strips them before sending.
struct SessionCreateRequest {
  std::string project_external_id;
  std::optional<std::string> trigger;  // "interactive" or "headless"
  std::optional<std::string> initial_prompt;
  std::optional<std::string> git_branch;
  std::optional<std::string> git_sha;
  std::optional<std::string> cli_version;
  std::optional<std::string> claude_code_version;
  std::optional<std::string> thread_id;
  std::optional<std::string> parent_session_id;
  std::optional<std::string> parent_conversation_id;
  bool is_resumed = false;
  std::vector<ResourceSnapshotEntry> resource_snapshot;  // left out when empty
  std::optional<std::string> primary_agent_name;
  std::optional<std::map<std::string, std::string>> metadata;  // facts about the machine
  std::optional<std::string> effort_level;
  std::optional<std::string> repository_id;
  std::optional<std::string> component;
  std::optional<std::string> remote_url;
  std::optional<bool> sensitive;
};

constexpr auto describe(json::Tag<SessionCreateRequest>) {
  using R = SessionCreateRequest;
  return json::record("SessionCreateRequest", json::required("project_external_id", &R::project_external_id),
                      json::optional("trigger", &R::trigger), json::optional("initial_prompt", &R::initial_prompt),
                      json::optional("git_branch", &R::git_branch), json::optional("git_sha", &R::git_sha),
                      json::optional("cli_version", &R::cli_version),
                      json::optional("claude_code_version", &R::claude_code_version),
                      json::optional("thread_id", &R::thread_id),
                      json::optional("parent_session_id", &R::parent_session_id),
                      json::optional("parent_conversation_id", &R::parent_conversation_id),
                      json::required("is_resumed", &R::is_resumed),
                      json::defaulted("resource_snapshot", &R::resource_snapshot).omit_if_empty(),
                      json::optional("primary_agent_name", &R::primary_agent_name),
                      json::optional("metadata", &R::metadata), json::optional("effort_level", &R::effort_level),
                      json::optional("repository_id", &R::repository_id), json::optional("component", &R::component),
                      json::optional("remote_url", &R::remote_url), json::optional("sensitive", &R::sensitive))
      .omit_absent();
}

// The body of PATCH "/{org}/sessions/{session}": interim figures and summaries.
struct SessionUpdateRequest {
  std::optional<ModelMetrics> model_metrics;
  std::optional<std::uint32_t> turns;
  std::optional<std::uint32_t> tool_call_count;
  std::optional<std::uint32_t> message_count;
  std::optional<std::uint32_t> compaction_count;
  std::optional<std::string> summary;
  std::optional<std::string> short_summary;
};

constexpr auto describe(json::Tag<SessionUpdateRequest>) {
  using R = SessionUpdateRequest;
  return json::record("SessionUpdateRequest", json::optional("model_metrics", &R::model_metrics),
                      json::optional("turns", &R::turns), json::optional("tool_call_count", &R::tool_call_count),
                      json::optional("message_count", &R::message_count),
                      json::optional("compaction_count", &R::compaction_count), json::optional("summary", &R::summary),
                      json::optional("short_summary", &R::short_summary))
      .omit_absent();
}

// The body of POST "/{org}/sessions/{session}/end": the closing figures.
struct SessionEndRequest {
  std::optional<std::string> outcome;  // "success" or "failure"
  std::optional<std::string> summary;
  std::optional<std::string> short_summary;
  std::optional<std::string> close_reason;  // "exit" or "error" from the terminal interface
  std::optional<std::uint32_t> turns;
  std::optional<std::uint32_t> tool_call_count;
  std::optional<ModelMetrics> model_metrics;
  std::optional<std::uint64_t> input_tokens;
  std::optional<std::uint64_t> output_tokens;
  std::optional<std::uint64_t> cache_read_tokens;
  std::optional<std::uint64_t> cache_creation_tokens;
  std::optional<double> cost;  // US dollars; a value that is not finite is written null
  std::optional<std::uint32_t> compaction_count;
  std::optional<std::vector<std::string>> improvements;
  std::optional<std::string> agent_session_id;
  std::optional<std::uint32_t> files_modified;
  std::optional<std::uint32_t> lines_added;
  std::optional<std::uint32_t> lines_removed;
};

constexpr auto describe(json::Tag<SessionEndRequest>) {
  using R = SessionEndRequest;
  return json::record(
             "SessionEndRequest", json::optional("outcome", &R::outcome), json::optional("summary", &R::summary),
             json::optional("short_summary", &R::short_summary), json::optional("close_reason", &R::close_reason),
             json::optional("turns", &R::turns), json::optional("tool_call_count", &R::tool_call_count),
             json::optional("model_metrics", &R::model_metrics), json::optional("input_tokens", &R::input_tokens),
             json::optional("output_tokens", &R::output_tokens),
             json::optional("cache_read_tokens", &R::cache_read_tokens),
             json::optional("cache_creation_tokens", &R::cache_creation_tokens), json::optional("cost", &R::cost),
             json::optional("compaction_count", &R::compaction_count), json::optional("improvements", &R::improvements),
             json::optional("claude_session_id", &R::agent_session_id),
             json::optional("files_modified", &R::files_modified), json::optional("lines_added", &R::lines_added),
             json::optional("lines_removed", &R::lines_removed))
      .omit_absent();
}

}  // namespace vantrel::types::api
