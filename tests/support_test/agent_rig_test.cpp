// The fake model API on its own, and the agent rig running the real agent against it.
#include "support/agent_rig.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/fake_model_api.hpp"
#include "support/http_client.hpp"

namespace vantrel::testing {
namespace {

using Json = nlohmann::json;

// The data lines of an event stream, parsed.
std::vector<Json> stream_events(const std::string& body) {
  // Scans for each "data: " marker and parses the rest of its line. In "data: {}\n" the marker is
  // at 0 and the line ends at 8, so substr(6, 2) gives "{}". Other lines, such as event names, are
  // skipped. Malformed JSON throws out of the test.
  std::vector<Json> events;
  std::size_t at = 0;
  while ((at = body.find("data: ", at)) != std::string::npos) {
    const std::size_t end = body.find('\n', at);
    events.push_back(Json::parse(body.substr(at + 6, end - at - 6)));
    // Resuming at the line end keeps the search past the event just read. If the last line has no
    // newline, `end` is npos: substr takes the rest and the next find stops the loop.
    at = end;
  }
  return events;
}

TEST(FakeModelApi, AnswersTurnsByTheAssistantMessagesAlreadySent) {
  // The input is a two-turn script. A request with no assistant message gets turn 0, with one turn
  // 1, so the test controls the answer through the history it sends.
  FakeModelApi model({ModelTurn::tool("Read", {{"file_path", "/tmp/x"}}), ModelTurn::say("done")});
  const Json first = {{"model", "m"}, {"stream", true}, {"messages", {{{"role", "user"}, {"content", "go"}}}}};
  const auto streamed = http_request(model.port(), "POST", "/v1/messages?beta=true", first.dump(),
                                     {{"Content-Type", "application/json"}});
  EXPECT_EQ(streamed.status, 200);
  EXPECT_EQ(streamed.headers.get("Content-Type"), "text/event-stream");
  EXPECT_TRUE(streamed.headers.contains("request-id"));
  std::vector<std::string> types;
  for (const Json& event : stream_events(streamed.body)) types.push_back(event["type"]);
  EXPECT_EQ(types, (std::vector<std::string>{"message_start", "content_block_start", "content_block_delta",
                                             "content_block_stop", "message_delta", "message_stop"}));
  const auto events = stream_events(streamed.body);
  EXPECT_EQ(events[1]["content_block"]["name"], "Read");
  // The tool input travels as a string of JSON text inside the JSON event, so it needs a second
  // parse before the values can be compared.
  EXPECT_EQ(Json::parse(events[2]["delta"]["partial_json"].get<std::string>()), Json({{"file_path", "/tmp/x"}}));
  EXPECT_EQ(events[4]["delta"]["stop_reason"], "tool_use");
  // The script sets no usage, so 120 here, 30 below and the 5 cached tokens further down are the
  // defaults of a turn.
  EXPECT_EQ(events[0]["message"]["usage"]["input_tokens"], 120);
  EXPECT_EQ(events[4]["usage"]["output_tokens"], 30);

  Json second = first;
  second["stream"] = false;
  // One assistant message moves the script on to turn 1. Its content is empty, so its presence
  // alone makes the difference.
  second["messages"].push_back({{"role", "assistant"}, {"content", Json::array()}});
  second["messages"].push_back({{"role", "user"}, {"content", "result"}});
  const auto plain = http_request(model.port(), "POST", "/v1/messages", second.dump());
  const Json message = Json::parse(plain.body);
  EXPECT_EQ(message["content"], Json::parse(R"([{"type":"text","text":"done"}])"));
  EXPECT_EQ(message["stop_reason"], "end_turn");
  EXPECT_EQ(message["usage"]["cache_read_input_tokens"], 5);
  // Past the end of the script, the last turn again; other paths 404.
  second["messages"].push_back({{"role", "assistant"}, {"content", Json::array()}});
  // Two assistant messages would select turn 2 of a script that has only turns 0 and 1.
  EXPECT_EQ(Json::parse(http_request(model.port(), "POST", "/v1/messages", second.dump()).body)["content"][0]["text"],
            "done");
  EXPECT_EQ(http_request(model.port(), "HEAD", "/api/hello").status, 404);
  // Streamed, plain, repeated and refused requests make four, so a request answered with 404 is
  // recorded too. The assertion also guards the index below.
  ASSERT_EQ(model.requests().size(), 4u);
  EXPECT_EQ(model.requests()[0].target, "/v1/messages?beta=true");
}

TEST(FakeModelApi, ScriptsFromJson) {
  const auto turns = model_script_from_json(Json::parse(
      R"([{"text":"a"},{"tool_use":{"name":"Bash","input":{"command":"ls"}},"usage":{"input_tokens":7}}])"));
  ASSERT_EQ(turns.size(), 2u);
  EXPECT_EQ(turns[0].text, "a");
  EXPECT_EQ(turns[1].tool_use->input["command"], "ls");
  // Only the input count is overridden; the output count beside it keeps its default of 30.
  EXPECT_EQ(turns[1].usage.input_tokens, 7u);
  EXPECT_EQ(turns[1].usage.output_tokens, 30u);
  // A misspelt key is an error rather than an empty turn, and so is a document that is not an
  // array.
  EXPECT_THROW(model_script_from_json(Json::parse(R"([{"txt":"a"}])")), std::runtime_error);
  EXPECT_THROW(model_script_from_json(Json::object()), std::runtime_error);
}

TEST(AgentRig, TheRealAgentAnswersFromTheFakeOffline) {
  AgentRig rig({ModelTurn::say("hello back")});
  // Fatal, because the runs below need the installed agent.
  ASSERT_TRUE(rig.available()) << "the agent is not installed: scripts/bootstrap installs tests/support/node";
  const AgentRun version = rig.run({"--version"});
  // The comparison is exact, so installing another agent version means changing this string as
  // well.
  EXPECT_EQ(version.stdout_text, "2.1.346 (Claude Code)\n");
  const AgentRun run = rig.run({"-p", "say hi"});
  EXPECT_EQ(run.exit_code, 0) << run.stderr_text;
  EXPECT_EQ(run.stdout_text, "hello back\n");
  const auto requests = rig.model().requests();
  ASSERT_FALSE(requests.empty());
  // `path` has no query, so a request with "?beta=true" passes as well; the full target is printed
  // on failure.
  for (const auto& request : requests) EXPECT_EQ(request.path, "/v1/messages") << request.target;
  EXPECT_NE(requests[0].body.find("say hi"), std::string::npos);
}

TEST(AgentRig, TheFakeAgentLogsItsRun) {
  AgentRig rig({}, AgentRig::Agent::fake);
  TempDir scratch;
  rig.set_env("FAKE_CLAUDE_LOG", (scratch.path() / "runs.jsonl").string());
  rig.set_env("FAKE_CLAUDE_OUTPUT", "out");
  rig.set_env("FAKE_CLAUDE_EXIT", "3");
  // The second argument is the agent's standard input. The fake's output, exit code and log file
  // come from the variables set above, not from the empty model script.
  const AgentRun run = rig.run({"-p", "x y"}, std::string("in\n"));
  EXPECT_EQ(run.exit_code, 3);
  EXPECT_EQ(run.stdout_text, "out\n");
  std::ifstream log(scratch.path() / "runs.jsonl");
  // Parsing a stream demands that nothing but white space follows the value, so this also fails if
  // the run logged more than one record.
  const Json line = Json::parse(log);
  // "x y" must arrive as one argument, not split at the space.
  EXPECT_EQ(line["args"], Json({"-p", "x y"}));
  EXPECT_EQ(line["stdin"], "in\n");
  EXPECT_EQ(line["env"]["ANTHROPIC_BASE_URL"], rig.model().url());
  EXPECT_EQ(line["env"]["DISABLE_AUTOUPDATER"], "1");
}

}  // namespace
}  // namespace vantrel::testing
