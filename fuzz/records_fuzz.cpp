// Fuzzes every record the program reads, through the readers it really uses: the agent's hook
// body and hook inputs, fixture lines, OTLP trace bodies, control-socket lines and the local state
// files on the whole input; one of the service's records (picked by the first byte) on the rest.
// Each is read from text and from bytes. Whatever reads must write valid UTF-8 JSON that reads
// again and writes the same, in both layouts, and as a generic value.

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/json.hpp"
#include "text/utf8.hpp"
#include "types/api/agent_answers.hpp"
#include "types/api/analytics.hpp"
#include "types/api/api_error.hpp"
#include "types/api/api_response.hpp"
#include "types/api/artifact_context.hpp"
#include "types/api/artifact_context_request.hpp"
#include "types/api/blueprint.hpp"
#include "types/api/blueprint_task.hpp"
#include "types/api/brief.hpp"
#include "types/api/control_messages.hpp"
#include "types/api/convention_override.hpp"
#include "types/api/cost_breakdown.hpp"
#include "types/api/daemon_status.hpp"
#include "types/api/experiment.hpp"
#include "types/api/fixture_line.hpp"
#include "types/api/github_release.hpp"
#include "types/api/hook_event_request.hpp"
#include "types/api/hook_events.hpp"
#include "types/api/hook_input.hpp"
#include "types/api/mcp_tool_inputs.hpp"
#include "types/api/model_token_usage.hpp"
#include "types/api/organization.hpp"
#include "types/api/otlp_trace.hpp"
#include "types/api/pid_file.hpp"
#include "types/api/plan_sync_request.hpp"
#include "types/api/plan_sync_response.hpp"
#include "types/api/playbook.hpp"
#include "types/api/playbook_subscription.hpp"
#include "types/api/project.hpp"
#include "types/api/registry_entry.hpp"
#include "types/api/repository.hpp"
#include "types/api/resolved_context.hpp"
#include "types/api/resolved_convention_override.hpp"
#include "types/api/session.hpp"
#include "types/api/session_file.hpp"
#include "types/api/session_import.hpp"
#include "types/api/session_list.hpp"
#include "types/api/session_requests.hpp"
#include "types/api/session_start.hpp"
#include "types/api/shares.hpp"
#include "types/api/sign_in.hpp"
#include "types/api/subagent_update.hpp"
#include "types/api/sync_cache.hpp"
#include "types/api/update_cache.hpp"
#include "types/resources/effective_resource.hpp"
#include "types/resources/enumerations.hpp"
#include "types/resources/resource.hpp"

namespace {

namespace json = vantrel::json;
namespace api = vantrel::types::api;
namespace resources = vantrel::types::resources;

// Ends the process at once on a broken expectation, which the fuzzer reports together with the
// input that led there. Unlike assert, the check stays in builds that define NDEBUG.
void require(bool condition) {
  if (!condition) __builtin_trap();
}

// Applied to whatever the program itself produces, such as written records, refusals and error
// messages. The input may be any bytes, so it is never held to this.
void require_valid_text(std::string_view text) {
  require(vantrel::text::is_valid_utf8(text));
}

// A record that was read writes valid JSON that reads again (from text, bytes and as a generic
// value) and writes the same.
template <class T>
void check_written(const T& record) {
  // Each layout is compared with its own first output: pretty text that is read again must come
  // out as the same pretty text, not as the compact one.
  for (json::Layout layout : {json::Layout::compact, json::Layout::pretty}) {
    std::string written = json::write(record, layout);
    require_valid_text(written);
    // Both readers have the same function type, so one list can hold their addresses. A call
    // through a pointer gets no default arguments, which is why the second argument is spelled out
    // as {}.
    for (auto read : {&json::read_text<T>, &json::read_bytes<T>}) {
      json::ReadResult<T> again = read(written, {});
      // This has to come before the next line, which dereferences the result. Failing here means
      // that the writer produced text its own reader refuses.
      require(again.ok());
      // The texts are compared rather than the records, so T needs no equality operator. A field
      // that is written but lost or changed on reading shows up as a difference here.
      require(json::write(*again, layout) == written);
    }
  }
  // The compact text stands for the record while it goes through a generic value and back. No text
  // is parsed on this path, so it tests the conversions to and from the value by themselves.
  std::string compact = json::write_compact(record);
  json::ReadResult<T> from_value = json::read_value<T>(json::to_value(record));
  require(from_value.ok());
  require(json::write_compact(*from_value) == compact);
}

// Refusing an input is a correct outcome, but the error must still be presentable. A successful
// result returns early because it has no error to ask for. The path text is built and thrown away:
// the call is there only so that a crash inside it is found.
template <class T>
void check_error(const json::ReadResult<T>& result) {
  if (result) return;
  // The message has to be valid UTF-8 even when the refused input was not.
  require_valid_text(result.error().to_string());
  (void)result.error().path_text();
}

// Puts the raw input through both readers for one record type. A refusal goes to check_error and a
// record to check_written. The two readers are judged separately: nothing here requires them to
// accept the same inputs. Each instance has the plain signature of Check, so its address can stand
// in the table below.
template <class T>
void check_record(std::string_view input) {
  for (auto read : {&json::read_text<T>, &json::read_bytes<T>}) {
    json::ReadResult<T> result = read(input, {});
    check_error(result);
    if (result) check_written(*result);
  }
}

using Check = void (*)(std::string_view);

// The service's answers and the program's request bodies and caches.
constexpr Check service_records[] = {
    &check_record<api::ApiResponse<std::vector<resources::Resource>>>,
    &check_record<api::ApiResponse<std::vector<api::TimeseriesPoint>>>,
    &check_record<api::ApiResponse<api::AnalyticsSummary>>,
    &check_record<api::ApiResponse<std::vector<api::AgentStat>>>,
    &check_record<api::ApiResponse<std::vector<api::ResolvedConventionOverride>>>,
    &check_record<api::ApiResponse<api::UpdateSubagentResponse>>,
    &check_record<api::ApiResponse<api::BlueprintTaskSummary>>,
    &check_record<api::ApiResponse<api::SendHookEventsResponse>>,
    &check_record<api::ApiResponse<std::vector<resources::EffectiveResource>>>,
    &check_record<api::ApiResponse<api::Brief>>,
    &check_record<api::ApiResponse<std::vector<api::Organization>>>,
    &check_record<api::ApiResponse<std::vector<api::Playbook>>>,
    &check_record<api::ApiResponse<std::vector<api::Project>>>,
    &check_record<api::ApiError>,
    &check_record<api::ArtifactContextResponse>,
    &check_record<api::ArtifactContextRequest>,
    &check_record<api::BlueprintListResponse>,
    &check_record<api::BlueprintDetailResponse>,
    &check_record<api::ActiveBlueprintDetailResponse>,
    &check_record<api::BlueprintTaskListResponse>,
    &check_record<api::BlueprintTaskDetailResponse>,
    &check_record<api::ConventionOverrideRequest>,
    &check_record<api::ConventionOverrideApiResponse>,
    &check_record<api::CostBreakdownEntry>,
    &check_record<api::ExperimentResponse>,
    &check_record<api::ModelTokenUsage>,
    &check_record<api::OrganizationResponse>,
    &check_record<api::PlanSyncRequest>,
    &check_record<api::SyncPlanApiResponse>,
    &check_record<api::PlaybookSubscriptionsResponse>,
    &check_record<api::PlaybookSubscriptionResponse>,
    &check_record<api::ProjectResponse>,
    &check_record<api::ProjectResolutionResponse>,
    &check_record<api::RepositoryCreateResponse>,
    &check_record<api::RepositoryLookupResponse>,
    &check_record<api::ResolvedContext>,
    &check_record<api::Session>,
    &check_record<api::ImportSessionsRequest>,
    &check_record<api::ImportSessionsResponse>,
    &check_record<api::SessionListResponse>,
    &check_record<api::SessionDetailResponse>,
    &check_record<api::SessionInsightsResponse>,
    &check_record<api::SessionCreateRequest>,
    &check_record<api::SessionUpdateRequest>,
    &check_record<api::SessionEndRequest>,
    &check_record<api::SessionCreateResponse>,
    &check_record<api::CreateShareRequest>,
    &check_record<api::ShareListResponse>,
    &check_record<api::CreateShareApiResponse>,
    &check_record<api::AuthDeviceResponse>,
    &check_record<api::AuthTokenResponse>,
    &check_record<api::UserResponse>,
    &check_record<api::UpdateSubagentRequest>,
    &check_record<api::SyncCache>,
    &check_record<api::GitHubRelease>,
    &check_record<std::vector<api::GitHubRelease>>,
    &check_record<std::vector<std::string>>,
    &check_record<std::vector<resources::OwnerType>>,
    &check_record<std::vector<resources::ResourceStatus>>,
    &check_record<std::vector<resources::ResourceType>>,
    &check_record<std::vector<resources::OwnershipMode>>,
    &check_record<std::vector<resources::BriefType>>,
};

// The hook body as the endpoint reads it, the body the hook command writes, and the inputs in it.
void check_hook_body(std::string_view input) {
  // The content type is held fixed, so that only the body varies from one input to the next.
  api::HookBodyReading reading = api::read_hook_event_request("application/json", input);
  const auto* request = std::get_if<api::HookEventRequest>(&reading);
  if (!request) {
    // A reading that is not a request must be a refusal. std::get throws for any other
    // alternative, and nothing here catches it, so a third kind of reading would need its own
    // branch.
    require_valid_text(std::get<api::HookBodyRefusal>(reading).text);
    return;
  }
  std::string sent = api::write_hook_event_request(*request);
  require_valid_text(sent);
  // The second reading starts from what the program wrote, not from the fuzzer's bytes, so a
  // refusal is no longer acceptable here as it was above.
  api::HookBodyReading again = api::read_hook_event_request("application/json", sent);
  const auto* request_again = std::get_if<api::HookEventRequest>(&again);
  // get_if gives null if the written body was refused, and the null test comes first so that the
  // comparisons never dereference it. The fields are compared one by one, so a field added to the
  // request is checked only once it is named here.
  require(request_again && request_again->event_type == request->event_type && request_again->data == request->data);

  // The same data is read under every event type, whatever the request says it is, so these
  // readers meet data meant for other events and have to refuse it with a proper error.
  check_error(api::read_hook_event_common(request->data));
  auto prompt = api::read_user_prompt_submit_event(request->data);
  check_error(prompt);
  if (prompt) require_valid_text(prompt->prompt);

  // Every hook input may become an event of a batch: it writes valid JSON or fails cleanly.
  api::BufferedEvent event{request->event_type, "2026-01-15T10:00:00Z", request->data};
  // Failing to write is allowed and ends the check. Text that is written must be valid UTF-8 and
  // parse as JSON. It is read as a generic value, not as an event, so only its syntax is tested.
  if (auto written = api::write_buffered_event(event)) {
    require_valid_text(written.value());
    require(json::read_bytes<nlohmann::json>(written.value()).ok());
  }
}

// Loads the whole input as a file of fixture lines. A failed load ends the check without a look at
// its error; after a successful one each line must pass the same round trip as a single record.
void check_fixture_lines(std::string_view input) {
  auto lines = api::load_fixture_lines(input);
  if (!lines) return;
  for (const api::FixtureLine& line : lines.value()) check_written(line);
}

// The input does not say which side of the socket it came from, so it is read both as a request
// and as a response. It may pass as either, both or neither.
void check_control_lines(std::string_view input) {
  auto request = api::read_control_request(input);
  check_error(request);
  if (request) check_written(*request);
  auto response = api::read_control_response(input);
  check_error(response);
  if (response) check_written(*response);
}

// The analysis reader reports an error that can be examined, whereas the summary reader is only
// asked whether it gave an answer.
void check_agent_answers(std::string_view input) {
  auto analysis = api::read_convention_analysis(input);
  check_error(analysis);
  if (analysis) check_written(*analysis);
  if (auto summary = api::read_summary_answer(input)) check_written(*summary);
}

// The input is parsed once and the same arguments are then offered to every tool, so most readers
// see arguments meant for another tool. Input that is not JSON stops here. The tool inputs are
// only read, never written back.
void check_tool_inputs(std::string_view input) {
  auto arguments = json::read_bytes<nlohmann::json>(input);
  if (!arguments) return;
  check_error(api::read_tool_input<api::SearchProjectContextInput>(*arguments));
  check_error(api::read_tool_input<api::FindPriorWorkInput>(*arguments));
  check_error(api::read_tool_input<api::GetActiveWorkInput>(*arguments));
  check_error(api::read_tool_input<api::GetConventionsInput>(*arguments));
  check_error(api::read_tool_input<api::GetBlueprintStateInput>(*arguments));
}

// Every check gets the whole, unchanged input, so one saved file exercises all of these readers.
// Hook requests and traces are read twice, once through the reader the program calls and once as
// plain records, because the two ways in may accept different inputs.
void check_agent_and_local_records(std::string_view input) {
  check_hook_body(input);
  check_record<api::HookEventRequest>(input);
  check_record<api::FixtureLine>(input);
  check_fixture_lines(input);
  auto traces = api::read_otel_trace_data(input);
  check_error(traces);
  if (traces) check_written(*traces);
  check_record<api::OtelTraceData>(input);
  check_control_lines(input);
  check_agent_answers(input);
  check_tool_inputs(input);
  check_record<api::SessionFile>(input);
  check_record<api::PidFile>(input);
  check_record<api::DaemonStatus>(input);
  check_record<api::UpdateCache>(input);
  check_record<std::vector<api::RegistryEntry>>(input);
  // This reader hands back entries with no error to examine. An empty list passes, and each entry
  // that does come back must survive the round trip.
  for (const api::RegistryEntry& entry : api::read_registry_entries(input)) check_written(entry);
}

}  // namespace

// Runs the whole-input checks first and then one entry of the service table. An empty input still
// goes through the first part, but has no byte to pick a record with, hence the size test before
// data[0] is read.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  check_agent_and_local_records(input);
  if (size > 0) {
    // The table has 62 entries, so one byte can reach all of them. For the input "{[]" the first
    // byte is 123, 123 % 62 is 61, and the last entry, the list of BriefType, reads "[]". Adding
    // or removing entries changes the count, so saved inputs may then pick a different record.
    constexpr std::size_t count = sizeof service_records / sizeof service_records[0];
    service_records[data[0] % count](input.substr(1));
  }
  return 0;
}
