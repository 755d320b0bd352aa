// The protocol loop: the handshake, the version rule, one task per request, the default answers
// and the end of the input, against a scripted handler.

#include "commands/mcp/mcp_protocol.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <future>
#include <set>
#include <thread>
#include <vector>

#include "mcp/mcp_rig.hpp"
#include "runtime/task.hpp"

namespace vantrel::commands::mcp {
namespace {

using Json = nlohmann::json;
using mcp_testing::initialize_line;
using mcp_testing::ProtocolRig;

// Answers "echo" with its params, "slow" once the test releases it (after it has read the answer
// to "fast"), "fail" with an error, and throws for "boom".
class ScriptedHandler final : public ProtocolHandler {
 public:
  // The "x" does not reach the client: TheAgentsOpeningIsServed finds the negotiated version in
  // its place, while serverInfo passes through as given here.
  Json server_info() const override {
    return {{"protocolVersion", "x"}, {"capabilities", {{"tools", Json::object()}}}, {"serverInfo", {{"name", "t"}}}};
  }

  runtime::Task<HandlerAnswer> handle_request(std::string method, Json params) override {
    // Counted before the method is looked at, so refused and failing requests count too.
    // Initialize does not come here, which is why AHugeLineIsRefusedWithoutBeingKept can expect
    // exactly 1.
    ++calls;
    if (method == "echo") co_return HandlerAnswer::success(params);
    if (method == "fail") co_return HandlerAnswer::failure(-32602, "bad");
    if (method == "boom") throw std::runtime_error("boom");
    // Waits by co_await in 5 ms steps, so the task gives its thread back and other requests can
    // run meanwhile. Until release_slow is set it keeps its place among the requests in progress.
    if (method == "slow") {
      while (!release_slow) co_await runtime::sleep_for(std::chrono::milliseconds(5));
      co_return HandlerAnswer::success("slow");
    }
    if (method == "fast") co_return HandlerAnswer::success("fast");
    // Hands the request back to the loop, which has answers of its own: an empty list for
    // prompts/list, resources/list and resources/templates/list, "Method not found" for others
    // such as logging/setLevel.
    co_return HandlerAnswer::not_offered();
  }

  std::atomic<int> calls{0};
  std::atomic<bool> release_slow{false};
};

// The expected pairs follow the byte order of the strings: the answer is the smaller of the
// request and "2025-11-25". So "2099-01-01" and "2025-11-25x" sort after it and are brought down
// to it, while "2025-11", a prefix, sorts before it and is echoed. A request need not be a full
// date to be echoed.
TEST(McpProtocol, VersionRule) {
  struct Case {
    std::string requested;
    std::string settled;
  };
  const Case cases[] = {{"2025-06-18", "2025-06-18"},
                        {"2024-11-05", "2024-11-05"},
                        {"2025-11-25", "2025-11-25"},
                        {"2099-01-01", "2025-11-25"},
                        {"2025-11", "2025-11"},
                        {"2025-11-25x", "2025-11-25"},
                        {"", ""}};
  for (const Case& c : cases) EXPECT_EQ(negotiate_protocol_version(c.requested), c.settled) << c.requested;
}

TEST(McpProtocol, TheAgentsOpeningIsServed) {
  // The exchange the real agent opens with: its version probe, then initialize on the same process.
  auto handler = std::make_shared<ScriptedHandler>();
  ProtocolRig rig(handler);
  rig.send(R"({"jsonrpc":"2.0","id":"server-discover-probe-1","method":"server/discover","params":{"_meta":{}}})");
  // An unknown method ahead of initialize gets an error and the start goes on, whereas tools/list
  // in that place ends it (StartFailures).
  EXPECT_EQ(rig.receive(), Json::parse(R"({"jsonrpc":"2.0","id":"server-discover-probe-1",
                                            "error":{"code":-32601,"message":"Method not found"}})"));
  rig.send(R"({"jsonrpc":"2.0","id":"p","method":"ping"})");
  EXPECT_EQ(rig.receive(), Json::parse(R"({"jsonrpc":"2.0","id":"p","result":{}})"));
  EXPECT_FALSE(rig.initialized());
  rig.send(initialize_line("2025-06-18"));
  Json answer = rig.receive();
  EXPECT_EQ(answer["id"], 0);
  EXPECT_EQ(answer["result"]["protocolVersion"], "2025-06-18");
  EXPECT_EQ(answer["result"]["serverInfo"]["name"], "t");
  // A request before notifications/initialized is served.
  rig.send(R"({"jsonrpc":"2.0","id":1,"method":"echo","params":{"a":1}})");
  EXPECT_EQ(rig.receive(), Json::parse(R"({"jsonrpc":"2.0","id":1,"result":{"a":1}})"));
  // Read after the echo answer, not right after the initialize answer: the flag is set by a
  // callback on the runtime's side, and nothing here fixes which of the two comes first.
  EXPECT_TRUE(rig.initialized());
  rig.send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  rig.close_input();
  EXPECT_EQ(rig.outcome().kind, ProtocolOutcome::Kind::Ended);
}

TEST(McpProtocol, StartFailures) {
  struct Case {
    std::string input;
    std::string failure;
  };
  // Blank lines are skipped, so the second input ends like the empty one. The last input has the
  // shape of a good initialize, but its byte 0xff is not valid UTF-8, and that alone makes the
  // line count as not JSON.
  const Case cases[] = {
      {"", "connection closed: initialize request"},
      {"\n  \n", "connection closed: initialize request"},
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"
       "\n",
       "expected initialize request, got request \"tools/list\""},
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
       "\n",
       "expected initialize request, got notification \"notifications/initialized\""},
      {R"({"jsonrpc":"2.0","id":1,"result":{}})"
       "\n",
       "expected initialize request, got a response"},
      {"not json\n", "expected initialize request, got a message that is not JSON"},
      {"{\"jsonrpc\":\"2.0\",\"id\":0,\"method\":\"initialize\",\"params\":{\"v\":\"\xff\"}}\n",
       "expected initialize request, got a message that is not JSON"},
  };
  for (const Case& c : cases) {
    auto handler = std::make_shared<ScriptedHandler>();
    ProtocolRig rig(handler);
    rig.write_raw(c.input);
    rig.close_input();
    ProtocolOutcome outcome = rig.outcome();
    EXPECT_EQ(outcome.kind, ProtocolOutcome::Kind::StartFailed) << c.input;
    EXPECT_EQ(outcome.failure, c.failure) << c.input;
    EXPECT_FALSE(rig.initialized());
    // The outcome has already come, so a short wait is enough. The rig still holds the write end
    // of the pipe, so the silence shows as a timeout and not as an end of file.
    EXPECT_EQ(rig.receive_line(std::chrono::milliseconds(50)), std::nullopt) << "nothing is written";
  }
}

TEST(McpProtocol, AnInitializeAnswerThatCannotBeWrittenEndsTheStart) {
  // By default a write to a pipe without a reader kills the process with SIGPIPE; ignored, the
  // write fails with EPIPE and the loop can report it. The setting is process-wide and stays for
  // the tests that run after this one.
  std::signal(SIGPIPE, SIG_IGN);
  auto handler = std::make_shared<ScriptedHandler>();
  ProtocolRig rig(handler);
  rig.close_output_reader();
  rig.send(initialize_line());
  ProtocolOutcome outcome = rig.outcome();
  EXPECT_EQ(outcome.kind, ProtocolOutcome::Kind::StartFailed);
  EXPECT_TRUE(outcome.failure.ends_with("(sending initialize response)")) << outcome.failure;
  EXPECT_NE(outcome.failure.find("Broken pipe"), std::string::npos) << outcome.failure;
}

TEST(McpProtocol, AnswersComeWhenReadyAndDefaultsFillIn) {
  auto handler = std::make_shared<ScriptedHandler>();
  ProtocolRig rig(handler);
  rig.send(initialize_line());
  rig.receive();
  rig.send(R"({"jsonrpc":"2.0","id":1,"method":"slow"})");
  rig.send(R"({"jsonrpc":"2.0","id":2,"method":"fast"})");
  EXPECT_EQ(rig.receive()["id"], 2) << "the later request is answered first";
  // Released only after the answer to id 2 was read, which makes the order certain without any
  // timing: id 1 cannot finish before this line.
  handler->release_slow = true;
  EXPECT_EQ(rig.receive()["id"], 1);

  struct Case {
    std::string request;
    std::string answer;
  };
  // Three sources of answers meet here: the handler (fail, boom), the loop's defaults where the
  // handler does not offer the method, and the loop's own checks. A usable id is echoed; a line
  // that does not parse, and an id that is an object, are answered with a null id.
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id":3,"method":"fail"})",
       R"({"jsonrpc":"2.0","id":3,"error":{"code":-32602,"message":"bad"}})"},
      {R"({"jsonrpc":"2.0","id":4,"method":"boom"})",
       R"({"jsonrpc":"2.0","id":4,"error":{"code":-32603,"message":"Internal error"}})"},
      {R"({"jsonrpc":"2.0","id":5,"method":"prompts/list"})", R"({"jsonrpc":"2.0","id":5,"result":{"prompts":[]}})"},
      {R"({"jsonrpc":"2.0","id":6,"method":"resources/list","params":{"cursor":"x"}})",
       R"({"jsonrpc":"2.0","id":6,"result":{"resources":[]}})"},
      {R"({"jsonrpc":"2.0","id":7,"method":"resources/templates/list"})",
       R"({"jsonrpc":"2.0","id":7,"result":{"resourceTemplates":[]}})"},
      {R"({"jsonrpc":"2.0","id":8,"method":"logging/setLevel","params":{"level":"info"}})",
       R"({"jsonrpc":"2.0","id":8,"error":{"code":-32601,"message":"Method not found"}})"},
      {R"({"jsonrpc":"2.0","id":9,"method":"ping"})", R"({"jsonrpc":"2.0","id":9,"result":{}})"},
      {initialize_line("2025-11-25", 10),
       R"({"jsonrpc":"2.0","id":10,"error":{"code":-32600,"message":"The server is already initialized"}})"},
      {"{oops", R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})"},
      {R"({"jsonrpc":"2.0","id":{"x":1},"method":"echo"})",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid request"}})"},
  };
  for (const Case& c : cases) {
    rig.send(c.request);
    EXPECT_EQ(rig.receive(), Json::parse(c.answer)) << c.request;
  }
  // Notifications and responses get no answer; the next request is answered normally.
  rig.send(R"({"jsonrpc":"2.0","method":"notifications/whatever"})");
  rig.send(R"({"jsonrpc":"2.0","id":"r","result":{}})");
  rig.send(R"({"jsonrpc":"2.0","id":11,"method":"echo","params":[]})");
  EXPECT_EQ(rig.receive()["id"], 11);
  rig.close_input();
  EXPECT_EQ(rig.outcome().kind, ProtocolOutcome::Kind::Ended);
}

TEST(McpProtocol, ACancelledRequestIsNotAnswered) {
  auto handler = std::make_shared<ScriptedHandler>();
  ProtocolRig rig(handler);
  rig.send(initialize_line());
  rig.receive();
  rig.send(R"({"jsonrpc":"2.0","id":"a","method":"slow"})");
  rig.send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"a"}})");
  rig.send(R"({"jsonrpc":"2.0","id":"b","method":"fast"})");
  EXPECT_EQ(rig.receive()["id"], "b");
  // Lets the slow task finish if it is still alive, so that an answer that was not suppressed
  // would have its chance to be written before the last check.
  handler->release_slow = true;
  rig.close_input();
  EXPECT_EQ(rig.outcome().kind, ProtocolOutcome::Kind::Ended);
  EXPECT_EQ(rig.receive_line(std::chrono::milliseconds(100)), std::nullopt);
}

TEST(McpProtocol, AHugeLineIsRefusedWithoutBeingKept) {
  auto handler = std::make_shared<ScriptedHandler>();
  ProtocolRig rig(handler, ProtocolOptions{.max_line_bytes = 1024 * 1024});
  rig.send(initialize_line());
  rig.receive();
  // 24 MiB in one line, in pieces, then a normal request.
  const std::string piece(1024 * 1024, 'x');
  // A pipe holds far less than this line, so write() blocks until the server has read on. From a
  // second thread the writing can wait while this one reads the answers, and a server that stopped
  // reading would show as a missing answer.
  std::thread writer([&] {
    rig.write_raw(R"({"jsonrpc":"2.0","id":1,"method":"echo","params":")");
    for (int i = 0; i < 24; ++i) rig.write_raw(piece);
    // The closing quote and brace make the whole line valid JSON: the parse error below therefore
    // comes from its length, not its content.
    rig.write_raw("\"}\n");
    rig.send(R"({"jsonrpc":"2.0","id":2,"method":"echo","params":{}})");
  });
  EXPECT_EQ(rig.receive(),
            Json::parse(R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})"));
  EXPECT_EQ(rig.receive()["id"], 2);
  writer.join();
  EXPECT_EQ(handler->calls, 1);
}

TEST(McpProtocol, TheEndOfTheInputWaitsBrieflyForAnswersInProgress) {
  auto handler = std::make_shared<ScriptedHandler>();
  ProtocolRig rig(handler);
  rig.send(initialize_line());
  rig.receive();
  rig.send(R"({"jsonrpc":"2.0","id":1,"method":"echo","params":{"last":true}})");
  // The input ends right behind the request, so the loop may meet the end while the answer is
  // still being made; it must be written all the same.
  rig.close_input();
  EXPECT_EQ(rig.receive()["id"], 1);
  EXPECT_EQ(rig.outcome().kind, ProtocolOutcome::Kind::Ended);
}

TEST(McpProtocol, TheShutdownSignalEndsTheServingLikeTheEndOfTheInput) {
  auto handler = std::make_shared<ScriptedHandler>();
  ProtocolRig rig(handler);
  rig.send(initialize_line());
  rig.receive();
  // A request that never finishes is not waited for.
  rig.send(R"({"jsonrpc":"2.0","id":1,"method":"slow"})");
  // The input stays open, so the signal alone can have ended the serving. The slow request is
  // still held at this point, and the 3 seconds bound how long the loop may linger over it.
  rig.runtime.shutdown_signal().trigger();
  EXPECT_EQ(rig.outcome(std::chrono::seconds(3)).kind, ProtocolOutcome::Kind::Ended);
  handler->release_slow = true;
}

TEST(McpProtocol, RequestsBeyondTheBoundAreRefusedAndPingsStillAnswered) {
  auto handler = std::make_shared<ScriptedHandler>();
  ProtocolRig rig(handler, ProtocolOptions{.max_in_flight = 2});
  rig.send(initialize_line());
  rig.receive();
  rig.send(R"({"jsonrpc":"2.0","id":1,"method":"slow"})");
  rig.send(R"({"jsonrpc":"2.0","id":2,"method":"slow"})");
  rig.send(R"({"jsonrpc":"2.0","id":3,"method":"slow"})");
  rig.send(R"({"jsonrpc":"2.0","id":4,"method":"ping"})");
  // Ids 1 and 2 fill both places and stay there, so id 3 is refused at once, with the bound in the
  // text. The ping after it is answered while both places are still taken.
  EXPECT_EQ(rig.receive(), Json::parse(R"({"jsonrpc":"2.0","id":3,"error":{"code":-32000,"message":
      "Server busy: 2 requests are already in progress; retry once one of them has finished"}})"));
  EXPECT_EQ(rig.receive(), Json::parse(R"({"jsonrpc":"2.0","id":4,"result":{}})"));
  handler->release_slow = true;
  std::set<int> ids;
  for (int i = 0; i < 2; ++i) ids.insert(rig.receive()["id"].get<int>());
  EXPECT_EQ(ids, (std::set<int>{1, 2}));
  // Their places come back once the answers are written (which the client may see a moment
  // before the server counts it): two requests at once are served again.
  bool served = false;
  // Up to 200 tries with 10 ms between them, about two seconds of waiting in all. The ids are 100
  // and 101, then 102 and 103, and so on, so no try reuses one.
  for (int attempt = 0; attempt < 200 && !served; ++attempt) {
    rig.send(fmt::format(R"({{"jsonrpc":"2.0","id":{},"method":"echo"}})", 100 + 2 * attempt));
    rig.send(fmt::format(R"({{"jsonrpc":"2.0","id":{},"method":"echo"}})", 101 + 2 * attempt));
    // Both answers are read even if the first is a refusal; one left behind would be taken for an
    // answer of the next try.
    const Json first = rig.receive();
    const Json second = rig.receive();
    served = first.contains("result") && second.contains("result");
    if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(served);
}

TEST(McpProtocol, ServingNeedsNoThreadOfTheRuntimesBlockingPool) {
  // Every blocking thread of the runtime is taken (by slow work elsewhere in the process): the
  // input is still read and answers are still written.
  auto handler = std::make_shared<ScriptedHandler>();
  ProtocolRig rig(handler);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::vector<std::future<void>> holders;
  std::atomic<int> holding{0};
  // Four holders for the rig's four blocking threads. If blocking_threads in ProtocolRig grows,
  // this count has to follow, or a thread would be left free.
  for (int i = 0; i < 4; ++i) {
    holders.push_back(rig.runtime.spawn([&rig, released, &holding]() -> runtime::Task<void> {
      co_await rig.runtime.run_blocking([&] {
        ++holding;
        released.wait();
      });
    }));
  }
  while (holding < 4) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  rig.send(initialize_line());
  EXPECT_EQ(rig.receive()["id"], 0);
  rig.send(R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
  rig.send(R"({"jsonrpc":"2.0","id":2,"method":"echo","params":{"x":1}})");
  EXPECT_EQ(rig.receive()["id"], 1);
  EXPECT_EQ(rig.receive()["result"], Json({{"x", 1}}));
  release.set_value();
  // The holders use holding, which goes out of scope before the rig does, so they must have
  // finished here. get() also passes on an exception thrown in one of them.
  for (auto& holder : holders) holder.get();
}

}  // namespace
}  // namespace vantrel::commands::mcp
