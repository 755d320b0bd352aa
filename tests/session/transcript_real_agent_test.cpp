// The streamer and the usage sums on a transcript the real agent wrote, offline.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>

#include "runtime/runtime.hpp"
#include "services/client/api_client.hpp"
#include "session/jsonl_parser.hpp"
#include "session/transcript_streamer.hpp"
#include "support/agent_rig.hpp"
#include "support/fake_service.hpp"
#include "support/files.hpp"
#include "support/temp_env.hpp"

namespace vantrel::session {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using vantrel::testing::AgentRig;
using vantrel::testing::ModelTurn;
using vantrel::testing::ModelUsage;

// Checks the streamer and the usage sums against the same transcript file: the rows are compared
// with the record uuids read straight from it, the sums with the number of requests the fake model
// API saw.
TEST(RealAgentTranscript, StreamedRowsAndUsageMatchTheSession) {
  vantrel::testing::TempDir files{"vantrel-notes"};
  const fs::path notes = files.path() / "notes.txt";
  vantrel::testing::write_file(notes, "hello from the notes\n");
  // Two scripted turns make the agent call Read and then answer, which gives the transcript the
  // user, assistant and tool_call material checked below.
  AgentRig agent({ModelTurn::tool("Read", {{"file_path", notes.string()}}), ModelTurn::say("The notes say hello.")});
  ASSERT_TRUE(agent.available()) << "the agent is not installed: scripts/bootstrap installs tests/support/node";
  const vantrel::testing::AgentRun run =
      agent.run({"-p", "read notes.txt", "--allowedTools", "Read", "--output-format", "json"});
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;

  const fs::path projects = agent.home() / ".claude" / "projects";
  std::optional<fs::path> transcript;
  for (const auto& entry : fs::recursive_directory_iterator(projects)) {
    // Takes only files exactly one directory below projects, such as p/s.jsonl. A subagent
    // transcript like p/s/subagents/agent-a1.jsonl lies deeper and is passed over.
    if (entry.path().extension() == ".jsonl" && entry.path().parent_path().parent_path() == projects) {
      transcript = entry.path();
    }
  }
  ASSERT_TRUE(transcript) << "no transcript under " << projects;
  const std::string text = vantrel::testing::read_file(*transcript);
  std::set<std::string> record_uuids;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const Json record = Json::parse(line);
    // Records without a string uuid are skipped, since there is nothing to match a streamed row
    // against.
    if (record.contains("uuid") && record["uuid"].is_string()) record_uuids.insert(record["uuid"].get<std::string>());
  }

  vantrel::testing::FakeService service;
  const std::string route = "/api/v1/org-1/observability/sessions/sess-1/transcript";
  service.on("POST", route).reply(200, "{}");
  runtime::Runtime rt;
  auto client = services::ApiClient::create({.base_url = service.url(), .request_timeout = 5s});
  TranscriptStreamerOptions options;
  // The agent wrote under the rig's private home, so both the streamer and the metrics reader need
  // this lookup to accept the path.
  const HomeLookup home = [home = agent.home()] { return std::optional<fs::path>(home); };
  options.read.home = home;
  options.cycle = 50ms;
  TranscriptStreamerHandle streamer =
      TranscriptStreamerHandle::spawn(rt, client, "org-1", "sess-1", TranscriptCapture::Standard, std::move(options));
  // The path goes in before finalize, so the streamer has a file to drain when it finishes. The
  // wait below bounds the test if the task never ends.
  streamer.send(SetTranscriptPath{*transcript});
  streamer.finalize();
  streamer.release();
  ASSERT_EQ(streamer.finished().wait_for(30s), std::future_status::ready);

  std::set<std::string> roles;
  std::set<std::string> tools;
  for (const auto& request : service.requests("POST", route)) {
    const Json body = request.json();
    for (const Json& row : body["turns"]) {
      roles.insert(row["role"].get<std::string>());
      // Only membership is checked: several rows may share one record's uuid, and a record may
      // yield no row.
      EXPECT_TRUE(record_uuids.count(row["uuid"].get<std::string>())) << row.dump();
      if (row["role"] == "tool_call") tools.insert(row["tool_name"].get<std::string>());
    }
  }
  EXPECT_TRUE(roles.count("user"));
  EXPECT_TRUE(roles.count("assistant"));
  EXPECT_TRUE(roles.count("tool_call"));
  EXPECT_EQ(tools, std::set<std::string>{"Read"});

  // Every answer of the fake model API carried the same usage figures.
  const std::size_t answers = agent.model().requests().size();
  // One request leads to the tool call and another carries its result, so fewer than two means the
  // script was not played through.
  ASSERT_GE(answers, 2u);
  // The scripted turns use default figures too, so two answers should sum to 2 * 120 = 240 input
  // tokens and 2 * 30 = 60 output tokens.
  const ModelUsage usage;
  const types::api::ModelMetrics metrics = jsonl_parser::collect_model_metrics(*transcript, home);
  // Also guards the begin() below, which must not be dereferenced on an empty map.
  ASSERT_EQ(metrics.size(), 1u);
  const types::api::ModelTokenUsage& sums = metrics.begin()->second;
  EXPECT_EQ(sums.input_tokens, answers * usage.input_tokens);
  EXPECT_EQ(sums.output_tokens, answers * usage.output_tokens);
  EXPECT_EQ(sums.cache_read_tokens, answers * usage.cache_read_input_tokens);
  EXPECT_EQ(sums.cache_creation_tokens, answers * usage.cache_creation_input_tokens);
}

}  // namespace
}  // namespace vantrel::session
