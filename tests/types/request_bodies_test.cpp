// The request bodies of the session life cycle and the observability uploads: exact compact JSON.

#include <gtest/gtest.h>

#include <limits>

#include "types/api/artifact_context_request.hpp"
#include "types/api/convention_override.hpp"
#include "types/api/plan_sync_request.hpp"
#include "types/api/session_import.hpp"
#include "types/api/session_requests.hpp"
#include "types/api/shares.hpp"
#include "types/api/subagent_update.hpp"

namespace vantrel::types::api {
namespace {

// JSON has no number for either value. The cost test uses both to show that they are written as
// null instead of stopping the write.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

// Only project_external_id is set. is_resumed still appears, with its default false, while the
// optional members that hold nothing leave no key at all.
TEST(SessionCreateRequest, MinimalBodyHasOnlyTheAlwaysWrittenKeys) {
  SessionCreateRequest body;
  body.project_external_id = "p1";
  EXPECT_EQ(json::write_compact(body), R"({"project_external_id":"p1","is_resumed":false})");
}

// The comparison is on the whole string, so moving a key in the record breaks it even when every
// value is right. The order of the assignments below has no influence on the output.
TEST(SessionCreateRequest, FullBodyKeepsTheKeyOrder) {
  SessionCreateRequest body;
  body.project_external_id = "p1";
  body.trigger = "headless";
  body.initial_prompt = "fix \"it\"";
  body.git_branch = "main";
  body.git_sha = "abc";
  body.cli_version = "0.2.3";
  body.claude_code_version = "2.0.1";
  body.thread_id = "t";
  body.parent_session_id = "ps";
  body.parent_conversation_id = "pc";
  body.is_resumed = true;
  // The two entries cover both uses of an empty part. The project owner has no version hash, so
  // its version_hash key is left out, while the empty chain of "lint" is still written as [].
  body.resource_snapshot = {
      {"reviewer",
       resources::ResourceType::Agent,
       "h1",
       {{resources::OwnerType::Organization, "r1", "v1"}, {resources::OwnerType::Project, "r2", {}}}},
      {"lint", resources::ResourceType::Skill, "h2", {}}};
  body.primary_agent_name = "main";
  // The map sorts its keys, so arch is written before os although os is given first.
  body.metadata = std::map<std::string, std::string>{{"os", "linux"}, {"arch", "x86_64"}};
  body.effort_level = "high";
  body.repository_id = "repo";
  body.component = "api";
  body.remote_url = "https://example.invalid/o/r.git";
  // An optional flag set to false is written. In the minimal body above the same flag is unset and
  // has no key, so the reader of the body can tell "false" from "not stated".
  body.sensitive = false;
  EXPECT_EQ(json::write_compact(body),
            R"({"project_external_id":"p1","trigger":"headless","initial_prompt":"fix \"it\"","git_branch":"main",)"
            R"("git_sha":"abc","cli_version":"0.2.3","claude_code_version":"2.0.1","thread_id":"t",)"
            R"("parent_session_id":"ps","parent_conversation_id":"pc","is_resumed":true,"resource_snapshot":[)"
            R"({"name":"reviewer","resource_type":"agent","effective_version_hash":"h1","chain":[)"
            R"({"tier":"organization","resource_id":"r1","version_hash":"v1"},{"tier":"project","resource_id":"r2"}]},)"
            R"({"name":"lint","resource_type":"skill","effective_version_hash":"h2","chain":[]}],)"
            R"("primary_agent_name":"main","metadata":{"arch":"x86_64","os":"linux"},"effort_level":"high",)"
            R"("repository_id":"repo","component":"api","remote_url":"https://example.invalid/o/r.git",)"
            R"("sensitive":false})");
}

TEST(SessionCreateRequest, EmptyMetadataIsWrittenButAbsentMetadataIsNot) {
  SessionCreateRequest body;
  body.project_external_id = "p";
  // emplace() makes the optional hold an empty map. That is a present value, written as {},
  // whereas the minimal body leaves metadata unset and gets no key.
  body.metadata.emplace();
  EXPECT_EQ(json::write_compact(body), R"({"project_external_id":"p","is_resumed":false,"metadata":{}})");
}

TEST(SessionUpdateRequest, EmptyBodyAndZeroCounts) {
  EXPECT_EQ(json::write_compact(SessionUpdateRequest{}), "{}");

  // Being set decides whether a key is written, not the value. An empty map, a zero and an empty
  // string are all present here, so each is written. Testing for a non-zero or non-empty value
  // instead would lose them.
  SessionUpdateRequest body;
  body.model_metrics.emplace();
  body.turns = 0;
  body.short_summary = "";
  EXPECT_EQ(json::write_compact(body), R"({"model_metrics":{},"turns":0,"short_summary":""})");
}

// Cost has three outcomes: unset leaves the key out, a finite number is written as it is, and a
// value that is not finite keeps the key with null.
TEST(SessionEndRequest, CostIsNullWhenNotFiniteAndAbsentWhenUnset) {
  EXPECT_EQ(json::write_compact(SessionEndRequest{}), "{}");

  SessionEndRequest not_a_number;
  not_a_number.cost = nan;
  EXPECT_EQ(json::write_compact(not_a_number), R"({"cost":null})");

  SessionEndRequest infinite;
  infinite.cost = -infinity;
  EXPECT_EQ(json::write_compact(infinite), R"({"cost":null})");
}

TEST(SessionEndRequest, FullBodyKeepsTheKeyOrder) {
  SessionEndRequest body;
  body.outcome = "success";
  body.summary = "s";
  body.short_summary = "ss";
  body.close_reason = "exit";
  body.turns = 3;
  body.tool_call_count = 0;
  // The usage values go by position: input 1, output 2, cache read 3, cache creation 4, then the
  // cost 0.5. All five differ, so two swapped members would show in the text.
  body.model_metrics = ModelMetrics{{"opus", {1, 2, 3, 4, 0.5}}};
  body.input_tokens = 10;
  body.output_tokens = 20;
  body.cache_read_tokens = 30;
  // The largest 64-bit count must come out digit for digit. A writer that passed it through a
  // double would round it up to 18446744073709551616.
  body.cache_creation_tokens = std::numeric_limits<std::uint64_t>::max();
  body.cost = 1.25;
  body.compaction_count = 1;
  // An empty list that is present is written as [], just like the empty map in the update body.
  body.improvements.emplace();
  // The member's name and its JSON key differ: this is written as claude_session_id. Renaming the
  // member must leave the key alone.
  body.agent_session_id = "c";
  body.files_modified = 2;
  body.lines_added = 7;
  body.lines_removed = 1;
  EXPECT_EQ(json::write_compact(body),
            R"({"outcome":"success","summary":"s","short_summary":"ss","close_reason":"exit","turns":3,)"
            R"("tool_call_count":0,"model_metrics":{"opus":{"input_tokens":1,"output_tokens":2,)"
            R"("cache_read_tokens":3,"cache_creation_tokens":4,"cost_usd":0.5}},"input_tokens":10,)"
            R"("output_tokens":20,"cache_read_tokens":30,"cache_creation_tokens":18446744073709551615,)"
            R"("cost":1.25,"compaction_count":1,"improvements":[],"claude_session_id":"c","files_modified":2,)"
            R"("lines_added":7,"lines_removed":1})");
}

TEST(ModelTokenUsage, CostIsLeftOutWhenAbsentAndWrittenAsAFloatWhenZero) {
  EXPECT_EQ(json::write_compact(ModelTokenUsage{}),
            R"({"input_tokens":0,"output_tokens":0,"cache_read_tokens":0,"cache_creation_tokens":0})");
  // The cost is set to zero, so it is written, and as 0.0 because it is a floating field. The
  // default record above has no cost and therefore no cost_usd key, though its four token counts
  // still appear as 0.
  ModelTokenUsage free{5, 6, 0, 0, 0.0};
  EXPECT_EQ(json::write_compact(free),
            R"({"input_tokens":5,"output_tokens":6,"cache_read_tokens":0,"cache_creation_tokens":0,"cost_usd":0.0})");
}

TEST(ImportSessionsRequest, CountsAreAlwaysWrittenAndEmptyListsLeftOut) {
  // The batch keeps its conversations key even when the list is empty. This differs from the lists
  // inside a conversation, which vanish when empty.
  ImportSessionsRequest empty_batch{"p1", {}};
  EXPECT_EQ(json::write_compact(empty_batch), R"({"project_external_id":"p1","conversations":[]})");

  // Only the two strings are set. The seven counts are written as 0, and neither model_metrics nor
  // subagents appears because both are empty.
  ImportedConversation bare;
  bare.agent_session_id = "c1";
  bare.started_at = "2026-01-15T10:00:00Z";
  EXPECT_EQ(json::write_compact(bare),
            R"({"claude_session_id":"c1","started_at":"2026-01-15T10:00:00Z","input_tokens":0,"output_tokens":0,)"
            R"("cache_read_tokens":0,"cache_creation_tokens":0,"turns":0,"tool_call_count":0,"compaction_count":0})");
}

TEST(ImportSessionsRequest, FullConversationKeepsTheKeyOrder) {
  ImportedSubagent subagent;
  subagent.agent_type = "explore";
  subagent.agent_id = "a1";
  // Only the input count is set. The other three token counts of the subagent are still written as
  // 0, as they are for a conversation.
  subagent.input_tokens = 1;
  subagent.started_at = "s";
  subagent.ended_at = "e";
  subagent.duration_seconds = 2.5;
  subagent.estimated_cost_usd = 0.01;

  ImportedConversation conversation;
  conversation.agent_session_id = "c1";
  conversation.started_at = "s";
  conversation.ended_at = "e";
  conversation.initial_prompt = "hi";
  conversation.model = "opus";
  conversation.input_tokens = 100;
  conversation.estimated_cost_usd = 3.0;
  conversation.turns = 4;
  conversation.git_branch = "main";
  conversation.summary = "did it";
  // The metrics entry has no cost, so its object ends after the four token counts. The
  // conversation's own estimated cost is a separate value and is still written, as 3.0.
  conversation.model_metrics = {{"opus", {100, 0, 0, 0, std::nullopt}}};
  conversation.subagents = {subagent};
  EXPECT_EQ(json::write_compact(conversation),
            R"({"claude_session_id":"c1","started_at":"s","ended_at":"e","initial_prompt":"hi","model":"opus",)"
            R"("input_tokens":100,"output_tokens":0,"cache_read_tokens":0,"cache_creation_tokens":0,)"
            R"("estimated_cost_usd":3.0,"turns":4,"tool_call_count":0,"compaction_count":0,"git_branch":"main",)"
            R"("summary":"did it","model_metrics":{"opus":{"input_tokens":100,"output_tokens":0,)"
            R"("cache_read_tokens":0,"cache_creation_tokens":0}},"subagents":[{"agent_type":"explore",)"
            R"("agent_id":"a1","input_tokens":1,"output_tokens":0,"cache_read_tokens":0,"cache_creation_tokens":0,)"
            R"("started_at":"s","ended_at":"e","duration_seconds":2.5,"estimated_cost_usd":0.01}]})");
}

TEST(UpdateSubagentRequest, EmptyAndFullBodies) {
  EXPECT_EQ(json::write_compact(UpdateSubagentRequest{}), "{}");

  // The values follow the declaration order. The counts run from 1 to 6 so that a swap would be
  // seen, and the final 0 shows that a zero tool call count is written once it is set.
  UpdateSubagentRequest body{"sum", "end_turn", "b1", 1, 2, 3, 4, 5, 6, 0, 0.25, "s", "e"};
  EXPECT_EQ(json::write_compact(body),
            R"({"summary":"sum","stop_reason":"end_turn","brief_version_id":"b1","input_tokens":1,"output_tokens":2,)"
            R"("cache_read_tokens":3,"cache_creation_tokens":4,"thinking_block_count":5,"message_count":6,)"
            R"("tool_call_count":0,"estimated_cost_usd":0.25,"started_at":"s","ended_at":"e"})");
}

TEST(ConventionOverrideRequest, AsTheHookEndpointSendsItAndInFull) {
  // Each {} leaves an optional member unset, so category, key, current value and session id have
  // no keys. The remaining four texts are written in the record's order.
  ConventionOverrideRequest pending{"conv", {}, {}, "tabs", {}, "team prefers", "pending", {}};
  EXPECT_EQ(json::write_compact(pending),
            R"({"convention_id":"conv","proposed_value":"tabs","override_reason":"team prefers","outcome":"pending"})");

  // Mind the positions: the proposed value "tabs" comes before the convention's present value
  // "spaces". Both are strings, so the compiler would not notice if they were exchanged.
  ConventionOverrideRequest full{"conv", "style", "indent", "tabs", "spaces", "why", "pending", "s1"};
  EXPECT_EQ(json::write_compact(full),
            R"({"convention_id":"conv","convention_category":"style","convention_key":"indent",)"
            R"("proposed_value":"tabs","convention_value":"spaces","override_reason":"why","outcome":"pending",)"
            R"("session_id":"s1"})");
}

TEST(SmallBodies, ShareRequestPlanAndArtifactContext) {
  EXPECT_EQ(json::write_compact(CreateShareRequest{"read", {}, {}}), R"({"access_level":"read"})");
  EXPECT_EQ(json::write_compact(CreateShareRequest{"full", "org", "2026-02-01T00:00:00Z"}),
            R"({"access_level":"full","visibility":"org","expires_at":"2026-02-01T00:00:00Z"})");
  // The content holds a real line break, while the expected raw string holds a backslash and an n:
  // the writer must escape it.
  EXPECT_EQ(json::write_compact(PlanSyncRequest{"plan-a", "# Plan\n1. x", 1}),
            R"({"slug":"plan-a","content":"# Plan\n1. x","step_count":1})");
  EXPECT_EQ(json::write_compact(ArtifactContextRequest{"auth flow", {}}), R"({"prompt":"auth flow"})");
  // A limit of 0 is a set value and is sent. The line above leaves the limit unset and the key
  // disappears.
  EXPECT_EQ(json::write_compact(ArtifactContextRequest{"auth flow", 0}), R"({"prompt":"auth flow","limit":0})");
}

}  // namespace
}  // namespace vantrel::types::api
