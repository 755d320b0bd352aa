// The language server end to end in one process: a TCP server on 127.0.0.1 port 0 and test
// clients that speak the protocol to it over real connections.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <thread>
#include <vector>

#include "lsp/documents/file_uri.hpp"
#include "lsp/index/workspace_scan.hpp"
#include "lsp/server/lsp_server.hpp"
#include "lsp_server_fixture.hpp"
#include "support/process_threads.hpp"
#include "support/second_user.hpp"

namespace vantrel::lsp {
namespace {

namespace fs = std::filesystem;
using testing::CapturedDebugLog;
using testing::Json;
using testing::TestLspClient;
using testing::write_file;

class ServerTest : public testing::LspServerFixture {
 protected:
  // The member initializers below run before this body, so both sources are ready to be written
  // here, and the files exist before any test starts the server.
  ServerTest() {
    write_file(root() / "src/lib.rs", lib_.text());
    write_file(root() / "src/main.rs", main_.text());
  }

  // The double brackets mark the range a definition answer must carry: the whole item, not just
  // its name.
  const testing::AnnotatedSource lib_{"[[pub fn parse() {}]]\n"};
  const testing::AnnotatedSource main_{"fn main() {\n    pa^rse();\n}\n"};  // the cursor on the call
};

TEST_F(ServerTest, AnswersFromTheIndexAndFollowsTheEditor) {
  TestLspClient client = start_and_connect();
  // Waiting for this message makes sure the scan has finished before the index is queried.
  EXPECT_EQ(client.wait_for_log("Indexed ")["params"]["message"], "Indexed 2 files, 2 symbols");

  // The client never opens main.rs, so the word under the cursor has to come from the file on
  // disk.
  Json location = definition_at(client, "src/main.rs", main_.point());
  EXPECT_EQ(location["uri"], uri("src/lib.rs"));
  EXPECT_EQ(location["range"], testing::protocol_range_json(lib_.range()));

  Json found = client.request("workspace/symbol", {{"query", "par"}});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]["name"], "parse");
  // 12 is the protocol's symbol kind for a function.
  EXPECT_EQ(found[0]["kind"], 12);
  EXPECT_EQ(found[0]["location"]["uri"], uri("src/lib.rs"));

  // An unsaved edit: the index answers from the editor's text...
  open_document(client, uri("src/lib.rs"), lib_.text());
  // Both changes carry a whole text and no range, and they apply in order, so the last one wins.
  // render must be found and draft must have left no trace.
  client.notify(
      "textDocument/didChange",
      {{"textDocument", {{"uri", uri("src/lib.rs")}, {"version", 2}}},
       {"contentChanges", Json::array({{{"text", "pub fn draft() {}\n"}}, {{"text", "pub fn render() {}\n"}}})}});
  // Nothing is awaited after the notification, so this holds only if the server applies a change
  // before it answers a request sent later on the same connection.
  EXPECT_EQ(search(client, "ren"), std::vector<std::string>{"render"});
  EXPECT_EQ(search(client, "draft"), std::vector<std::string>{});
  // The call in main.rs still names parse, but the editor's text no longer defines it, so the
  // answer is null rather than an outdated location.
  EXPECT_TRUE(definition_at(client, "src/main.rs", main_.point()).is_null());

  // ...and closing it without saving brings back what is on disk.
  client.notify("textDocument/didClose", {{"textDocument", {{"uri", uri("src/lib.rs")}}}});
  EXPECT_EQ(search(client, "ren"), std::vector<std::string>{});
  EXPECT_EQ(definition_at(client, "src/main.rs", main_.point())["uri"], uri("src/lib.rs"));

  // A deleted file leaves the index when the client reports it.
  fs::remove(root() / "src/lib.rs");
  // Change type 3 means deleted. The file is removed first, so that nothing remains on disk to
  // index again.
  client.notify("workspace/didChangeWatchedFiles",
                {{"changes", Json::array({{{"uri", uri("src/lib.rs")}, {"type", 3}}})}});
  EXPECT_EQ(search(client, "par"), std::vector<std::string>{});
  EXPECT_TRUE(definition_at(client, "src/main.rs", main_.point()).is_null());
}

// In a session the server runs on the session's runtime: what it adds while it indexes a
// workspace is the scan's threads beside the blocking thread that runs it (and the helper
// thread that looks up a connection's owner), never a pool of its own. The whole stays within 8
// threads whatever the number of cores.
TEST_F(ServerTest, IndexingOnASessionsRuntimeAddsOnlyTheScansThreads) {
  // With the fixture's two files this makes 402, enough work for the sampler to catch the scan's
  // threads alive.
  for (int i = 0; i < 400; ++i) {
    write_file(root() / fmt::format("src/m{}.rs", i), fmt::format("pub fn f{0}() {{}}\npub struct S{0};\n", i));
  }
  // Taken before the sampler and the server start, so the threads that already exist are not
  // counted as added.
  const int before = vantrel::testing::process_thread_count();
  std::atomic<bool> done{false};
  std::atomic<int> most{0};
  std::thread sampler([&] {
    while (!done) {
      // The load and the store are separate steps, which is enough because only this thread writes
      // the maximum while it runs.
      most = std::max(most.load(), vantrel::testing::process_thread_count());
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  });
  // The log is read below without waiting, so the test relies on this call returning only once the
  // scan's message has arrived. That also keeps the sampler running throughout the scan.
  TestLspClient client = start_and_connect();
  done = true;
  sampler.join();
  const std::vector<std::string> logged = client.log_messages();
  EXPECT_TRUE(std::any_of(logged.begin(), logged.end(),
                          [](const std::string& line) { return line.starts_with("Indexed 402 files"); }));
  ASSERT_GT(before, 0);
  // For example, 6 threads before and a peak of 10 mean that 3 were added.
  const int added = most.load() - before - 1;  // less the sampler
  EXPECT_LE(added, static_cast<int>(default_scan_thread_count()));
  EXPECT_LE(added, 8);
}

TEST_F(ServerTest, SecondClientSharesTheIndexWithoutScanningAgain) {
  // The capture starts before the server does, so it also holds the first client's scan.
  CapturedDebugLog log;
  TestLspClient first = start_and_connect();
  TestLspClient second = TestLspClient::connect_tcp(server_.port());
  Json result = second.initialize(root_uri());
  EXPECT_EQ(result["capabilities"]["definitionProvider"], true);
  second.wait_for_log("vantrel LSP server initialized");
  EXPECT_EQ(search(second, "parse"), std::vector<std::string>{"parse"});

  auto lines = log.lines("LSP_BACKEND");
  // The first client opens the index and only the second finds it ready, so this line appears
  // once, as does the start of a scan counted below.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "index already initialized (shared)"), 1);
  auto index_lines = log.lines("INDEX");
  EXPECT_EQ(std::count_if(index_lines.begin(), index_lines.end(),
                          [](const std::string& line) { return line.starts_with("starting initial scan"); }),
            1);
  // The second client caused no scan, so it must not be told of one.
  for (const std::string& message : second.log_messages()) EXPECT_EQ(message.find("Indexed"), std::string::npos);
}

TEST_F(ServerTest, GreetsAndRegistersTheWatcherOnlyWhenTheClientOffersIt) {
  ASSERT_TRUE(start_tcp(server_, 0).ok());
  for (bool offered : {false, true}) {
    TestLspClient client = TestLspClient::connect_tcp(server_.port());
    Json capabilities = {{"workspace", {{"didChangeWatchedFiles", {{"dynamicRegistration", offered}}}}}};
    client.initialize(root_uri(), capabilities);
    // The messages are examined without further waiting, so the greeting acts as the fence: a
    // registration request has to have arrived by then.
    client.wait_for_log("vantrel LSP server initialized");
    bool registered = false;
    for (const Json& message : client.received()) {
      if (message.value("method", "") != "client/registerCapability") continue;
      registered = true;
      Json registration = message["params"]["registrations"][0];
      EXPECT_EQ(registration["id"], "vantrel-watched-files");
      EXPECT_EQ(registration["method"], "workspace/didChangeWatchedFiles");
      // Watch kind 4 asks for deletions only. The outer parentheses keep the commas inside the
      // braces from splitting the macro's arguments.
      EXPECT_EQ(registration["registerOptions"]["watchers"][0], (Json{{"globPattern", "**/*"}, {"kind", 4}}));
    }
    EXPECT_EQ(registered, offered);
  }
}

TEST_F(ServerTest, AnswersProtocolErrorsWithoutEndingTheConnection) {
  TestLspClient client = start_and_connect();
  struct Case {
    std::string method;
    Json params;
    int code;
  };
  // -32601 means method not found and -32602 invalid params. The last case names a supported
  // method but leaves out the position.
  for (const Case& c : std::vector<Case>{
           {"textDocument/hover", {{"textDocument", {{"uri", uri("src/lib.rs")}}}}, -32601},
           {"textDocument/references", Json::object(), -32601},
           {"textDocument/definition", {{"textDocument", {{"uri", uri("src/lib.rs")}}}}, -32602},
       }) {
    Json answer = client.request_message(c.method, c.params);
    EXPECT_EQ(answer["error"]["code"], c.code) << c.method;
  }
  // Notifications the server does not know go unanswered.
  client.notify("textDocument/didSave", {{"textDocument", {{"uri", uri("src/lib.rs")}}}});
  // The frame itself is intact and only its body is not JSON, so the server still knows where the
  // next message begins and can keep the connection.
  client.send_raw(frame_message("{not json"));
  // No request id can be read from a broken body, so the error comes with a null id and has to be
  // found by that rather than by a number.
  Json refused =
      client.wait_for([](const Json& message) { return message.contains("error") && message["id"].is_null(); });
  EXPECT_EQ(refused["error"]["code"], -32700);
  EXPECT_EQ(search(client, "parse"), std::vector<std::string>{"parse"});
}

TEST_F(ServerTest, ShutdownAnswersAndLaterRequestsAreRefusedUntilExit) {
  TestLspClient client = start_and_connect();
  EXPECT_TRUE(client.request("shutdown").is_null());
  // After shutdown a request that worked before is refused with -32600, invalid request, yet the
  // connection stays open until exit arrives.
  EXPECT_EQ(client.request_message("workspace/symbol", {{"query", "parse"}})["error"]["code"], -32600);
  client.notify("exit", Json::object());
  EXPECT_TRUE(client.wait_for_close());

  // The index stays open for the server's other clients.
  TestLspClient other = TestLspClient::connect_tcp(server_.port());
  other.initialize(root_uri());
  EXPECT_EQ(search(other, "parse"), std::vector<std::string>{"parse"});
}

TEST_F(ServerTest, ClosesTheConnectionOnBrokenFraming) {
  ASSERT_TRUE(start_tcp(server_, 0).ok());
  // These are an HTTP request, a message without a length, one whose length of 2 is right but
  // which carries an Origin header, and one with a negative length. Each gets a connection of its
  // own, because the server closes it.
  for (std::string opening :
       {"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "Content-Type: application/json\r\n\r\n{}",
        "Content-Length: 2\r\nOrigin: http://example.com\r\n\r\n{}", "Content-Length: -1\r\n\r\n"}) {
    TestLspClient client = TestLspClient::connect_tcp(server_.port());
    client.send_raw(opening);
    EXPECT_TRUE(client.wait_for_close()) << opening;
    // The connection closes without even an error message, unlike the well-framed bad JSON above.
    EXPECT_TRUE(client.received().empty()) << opening;
  }
}

TEST_F(ServerTest, HealthCheckFollowsTheServer) {
  // The check is an asynchronous operation, so each call runs it to its end on the fixture's
  // runtime.
  auto check = [&] { return runtime_.block_on(server_.health_check()); };
  EXPECT_EQ(check().error().message(), "LSP server not running");
  ASSERT_TRUE(start_tcp(server_, 0).ok());
  EXPECT_TRUE(server_.running());
  // Port 0 asks the system to choose one, and port() must give the choice, not the 0 that was
  // passed in.
  EXPECT_NE(server_.port(), 0);
  EXPECT_TRUE(check().ok());

  server_.stop();
  // Waiting for the accept loop's task makes sure the loop has ended before running() is read.
  server_.take_task()->wait();
  EXPECT_FALSE(server_.running());
  EXPECT_EQ(check().error().message(), "LSP server not running");
}

TEST_F(ServerTest, StoppingRefusesNewClientsAndKeepsServingConnectedOnes) {
  TestLspClient client = start_and_connect();
  std::uint16_t port = server_.port();
  server_.stop();
  server_.take_task()->wait();
  // The accept loop has ended, so a new connection must fail, while the one made earlier goes on
  // being answered.
  EXPECT_THROW(TestLspClient::connect_tcp(port), std::runtime_error);
  EXPECT_EQ(search(client, "parse"), std::vector<std::string>{"parse"});
}

// At the real boundary: another local user (uid 65534) connects in a loop and sends an initialize
// request, then closes at once (its socket then shows as root's in the kernel's table) or waits
// for an answer. None of its connections is served; this user's client is.
TEST_F(ServerTest, AnotherLocalUsersConnectionsAreNeverServed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
  CapturedDebugLog log;
  ASSERT_TRUE(start_tcp(server_, 0).ok());
  const std::uint16_t port = server_.port();
  // The lambda reports through its return value: 0 for no answer, 1 for an answer, 4 for a failed
  // connection and 5 for an incomplete write.
  const int status = testing::run_as_second_user([port] {
    static const char body[] = R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})";
    char request[256];
    // sizeof counts the terminating null, hence the 1 taken off. The body is 58 bytes and the
    // header 22, so the 80 bytes fit the buffer.
    const int length = std::snprintf(request, sizeof request, "Content-Length: %zu\r\n\r\n%s", sizeof body - 1, body);
    bool answered = false;
    for (int round = 0; round < 320; ++round) {
      const int fd = testing::connect_loopback(port);
      if (fd < 0) return 4;
      if (::write(fd, request, static_cast<std::size_t>(length)) != length) return 5;
      // Rounds 0 to 299 close at once and the last 20 wait for an answer. The wait stands left of
      // the ||, so it still runs after an earlier round was answered.
      if (round >= 300) answered = testing::answered_within(fd, 2) || answered;
      ::close(fd);
    }
    return answered ? 1 : 0;
  });
  EXPECT_EQ(status, 0) << "1: the other user got an answer; 4, 5, " << testing::kNotSecondUser
                       << ": the other user could not run";
  {
    TestLspClient client = TestLspClient::connect_tcp(port);
    client.initialize(root_uri());
    client.wait_for_log("Indexed ");
    EXPECT_EQ(search(client, "parse"), std::vector<std::string>{"parse"});
  }
  // The accept loop ends before the log is read, so it cannot add lines while they are counted.
  server_.stop();
  server_.take_task()->wait();
  int served = 0;
  int refused = 0;
  for (const std::string& line : log.lines("LSP")) {
    if (line.starts_with("client connected from")) ++served;
    if (line.starts_with("refused client")) ++refused;
  }
  EXPECT_EQ(served, 1);
  // The exact number is left open; one refusal is enough to show that the other user's connections
  // reached the server's check.
  EXPECT_GT(refused, 0);
}

TEST_F(ServerTest, StartingAgainReplacesTheServer) {
  ASSERT_TRUE(start_tcp(server_, 0).ok());
  std::uint16_t first_port = server_.port();
  // The first loop's task is taken before the second start, so that its end can still be observed
  // after the handle has moved on to a new server.
  auto first_loop = server_.take_task();
  ASSERT_TRUE(start_tcp(server_, 0).ok());
  EXPECT_EQ(first_loop->wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_NE(server_.port(), first_port);
  EXPECT_TRUE(server_.running());
  EXPECT_THROW(TestLspClient::connect_tcp(first_port), std::runtime_error);
  TestLspClient client = TestLspClient::connect_tcp(server_.port());
  // This client sends no initialize, so no workspace has been scanned, and the search gives an
  // empty list rather than an error.
  EXPECT_EQ(client.request("workspace/symbol", {{"query", ""}}), Json::array());
}

TEST_F(ServerTest, BindingAPortInUseFails) {
  ASSERT_TRUE(start_tcp(server_, 0).ok());
  LspServerHandle other(runtime_);
  auto started = start_tcp(other, server_.port());
  ASSERT_FALSE(started.ok());
  EXPECT_TRUE(started.error().message().starts_with("Failed to bind LSP server: ")) << started.error().message();
  EXPECT_FALSE(other.running());
}

// Ctrl-C on `lsp start`: the runtime shuts down while the server is told to stop, so the accept
// loop's waits end together. Many times over (four workers side by side), the loop ends every time.
TEST(LspServerStopStress, StopsWhileTheRuntimeShutsDown) {
  auto rounds = [](int count) {
    for (int round = 0; round < count; ++round) {
      runtime::Runtime rt({.io_threads = 2, .blocking_threads = 1});
      LspServerHandle server(rt);
      if (!start_tcp(server, 0).ok()) {
        ADD_FAILURE() << "no start, round " << round;
        return;
      }
      auto loop = server.take_task();
      // The trigger comes from a second thread while this one calls stop(), so either may reach
      // the accept loop first.
      std::thread interrupt([&] { rt.shutdown_signal().trigger(); });
      server.stop();
      interrupt.join();
      // The limit turns a loop that never ends into a reported failure instead of a test that
      // hangs.
      if (loop->wait_for(std::chrono::seconds(10)) != std::future_status::ready || server.running()) {
        ADD_FAILURE() << "the accept loop did not end, round " << round;
        return;
      }
      // get() also rethrows an exception that ended the loop, which waiting alone would hide.
      loop->get();
    }
  };
  std::vector<std::thread> workers;
  // Four workers with 500 rounds each give 2000 stops, every one with its own runtime and server.
  for (int worker = 0; worker < 4; ++worker) workers.emplace_back(rounds, 500);
  for (auto& worker : workers) worker.join();
}

TEST_F(ServerTest, ServesOneClientOverPipes) {
  int to_server[2], from_server[2];
  ASSERT_EQ(::pipe(to_server), 0);
  ASSERT_EQ(::pipe(from_server), 0);
  auto served = runtime_.spawn(serve_stdio(runtime_, to_server[0], from_server[1]));
  // Element 0 of a pipe is its read end and 1 its write end, so the client reads what the server
  // writes and the other way round.
  TestLspClient client(from_server[0], to_server[1]);
  Json result = client.initialize(root_uri());
  EXPECT_EQ(result["serverInfo"], (Json{{"name", "vantrel-lsp"}, {"version", "0.2.3"}}));
  client.wait_for_log("Indexed 2 files");
  EXPECT_EQ(search(client, "main"), std::vector<std::string>{"main"});
  // Closing the client's write end gives the server an end of input, which must finish serving
  // without shutdown or exit.
  client.close_output();
  EXPECT_EQ(served.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  ::close(to_server[0]);
  ::close(from_server[1]);
}

}  // namespace
}  // namespace vantrel::lsp
