// The messages the agent really sends (recorded from its plug-in run, in order, with the
// recorded workspace replaced by a temporary one) get useful answers over standard input and
// output, and the server ends when the agent closes its input after "shutdown" without "exit".

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <map>

#include "lsp_server_fixture.hpp"

namespace vantrel::lsp {
namespace {

using testing::Json;
using testing::TestLspClient;

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

class AgentExchangeTest : public testing::LspServerFixture {};

TEST_F(AgentExchangeTest, TheRecordedRequestsAreAnswered) {
  testing::write_file(root() / "src/lib.rs", "pub fn parse() {}\n");
  int to_server[2], from_server[2];
  ASSERT_EQ(::pipe(to_server), 0);
  ASSERT_EQ(::pipe(from_server), 0);
  auto served = runtime_.spawn(serve_stdio(runtime_, to_server[0], from_server[1]));
  TestLspClient agent(from_server[0], to_server[1]);

  std::ifstream recorded(testing::fixture_path("agent_lsp_requests.jsonl"));
  std::map<int, Json> answers;
  for (std::string line; std::getline(recorded, line);) {
    line = replace_all(line, "file:///tmp/ag/plug2/work", root_uri());
    line = replace_all(line, "/tmp/ag/plug2/work", root().string());
    Json message = Json::parse(line);
    agent.send(message);
    if (message.contains("id")) {
      int id = message["id"];
      answers[id] = agent.wait_for([&](const Json& m) { return m.value("id", Json()) == id && !m.contains("method"); });
    }
  }
  EXPECT_EQ(answers[0]["result"]["serverInfo"]["name"], "vantrel-lsp");
  EXPECT_EQ(answers[1]["result"]["uri"], uri("src/lib.rs"));                              // definition
  EXPECT_EQ(answers[2]["error"]["code"], -32601);                                         // references
  EXPECT_EQ(answers[3]["error"]["code"], -32601);                                         // hover
  EXPECT_EQ(testing::names_of(answers[4]["result"]), std::vector<std::string>{"parse"});  // symbols, empty query
  EXPECT_TRUE(answers[5]["result"].is_null());                                            // shutdown
  // The agent offers no dynamic registration: the server asks for none.
  for (const Json& message : agent.received()) EXPECT_NE(message.value("method", ""), "client/registerCapability");

  agent.close_output();
  EXPECT_EQ(served.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  ::close(to_server[0]);
  ::close(from_server[1]);
}

}  // namespace
}  // namespace vantrel::lsp
