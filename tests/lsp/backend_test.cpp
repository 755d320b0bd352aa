// The Backend's methods and their edge cases, driven through a server like the agent does.

#include "lsp/backend/backend.hpp"

#include <gtest/gtest.h>

#include "lsp_server_fixture.hpp"

namespace vantrel::lsp {
namespace {

namespace fs = std::filesystem;
using testing::AnnotatedSource;
using testing::CapturedDebugLog;
using testing::json;
using testing::TestLspClient;
using testing::write_file;

class BackendTest : public testing::LspServerFixture {
 protected:
  bool logged(const CapturedDebugLog& log, const std::string& component, const std::string& line) {
    auto lines = log.lines(component);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
};

TEST_F(BackendTest, DefinitionAnswersOneLocationOrAListWithFunctionsFirst) {
  AnnotatedSource a("pub fn shared() {}\n[[pub fn single() {}]]\n");
  write_file(root() / "a.rs", a.text());
  write_file(root() / "b.rs", "pub struct shared;\n");
  // The cursors: on shared, on single (its character counts U+1F600 as two UTF-16 units, not
  // four bytes), on ghost (defined nowhere).
  AnnotatedSource use("fn f() { s^hared(); /* \xF0\x9F\x98\x80 */ ^single(); let x = gho^st::y; }\n");
  write_file(root() / "use.rs", use.text());
  TestLspClient client = start_and_connect();

  json single = definition_at(client, "use.rs", use.points()[1]);
  ASSERT_TRUE(single.is_object());
  EXPECT_EQ(single["uri"], uri("a.rs"));
  EXPECT_EQ(single["range"], testing::index_range_json(a.range()));

  json shared = definition_at(client, "use.rs", use.points()[0]);
  ASSERT_TRUE(shared.is_array());
  ASSERT_EQ(shared.size(), 2u);
  EXPECT_EQ(shared[0]["uri"], uri("a.rs"));
  EXPECT_EQ(shared[1]["uri"], uri("b.rs"));

  EXPECT_TRUE(definition_at(client, "use.rs", use.points()[2]).is_null());
  EXPECT_TRUE(definition_at(client, "use.rs", 7, 0).is_null());  // no such line
}

TEST_F(BackendTest, DefinitionFailuresAreLoggedAndAnswerNull) {
  CapturedDebugLog log;
  TestLspClient client = start_and_connect();
  EXPECT_TRUE(definition_at(client, "nowhere.rs", 0, 0).is_null());
  EXPECT_TRUE(
      logged(log, "ERROR", "[LSP_BACKEND] failed to get document content: Document not found: " + uri("nowhere.rs")));
  json outside = client.request("textDocument/definition", {{"textDocument", {{"uri", "file:///etc/passwd"}}},
                                                            {"position", {{"line", 0}, {"character", 0}}}});
  EXPECT_TRUE(outside.is_null());
  EXPECT_TRUE(
      logged(log, "ERROR", "[LSP_BACKEND] failed to get document content: Path outside workspace root: /etc/passwd"));
}

TEST_F(BackendTest, OpeningADocumentOutsideTheRootStoresNothing) {
  CapturedDebugLog log;
  TestLspClient client = start_and_connect();
  open_document(client, "file:///tmp/elsewhere.rs", "fn elsewhere() {}\n");
  EXPECT_EQ(search(client, "elsewhere"), std::vector<std::string>{});
  EXPECT_TRUE(
      logged(log, "ERROR", "[LSP_BACKEND] failed to handle open: Path outside workspace root: /tmp/elsewhere.rs"));
}

TEST_F(BackendTest, ChangesWithoutContentDoNothing) {
  CapturedDebugLog log;
  write_file(root() / "a.rs", "fn alpha() {}\n");
  TestLspClient client = start_and_connect();
  client.notify("textDocument/didChange",
                {{"textDocument", {{"uri", uri("a.rs")}, {"version", 2}}}, {"contentChanges", json::array()}});
  EXPECT_EQ(search(client, "alpha"), std::vector<std::string>{"alpha"});
  auto lines = log.lines("LSP_BACKEND");
  EXPECT_EQ(
      std::count_if(lines.begin(), lines.end(), [](const std::string& line) { return line.starts_with("did_change"); }),
      0);
}

TEST_F(BackendTest, ClosingAnUnsavedNewDocumentForgetsItsSymbols) {
  TestLspClient client = start_and_connect();
  open_document(client, uri("draft.rs"), "fn draft() {}\n");
  EXPECT_EQ(search(client, "draft"), std::vector<std::string>{"draft"});
  client.notify("textDocument/didClose", {{"textDocument", {{"uri", uri("draft.rs")}}}});
  EXPECT_EQ(search(client, "draft"), std::vector<std::string>{});
}

TEST_F(BackendTest, OnlyDeletionsOfWatchedFilesChangeTheIndex) {
  write_file(root() / "a.rs", "fn alpha() {}\n");
  TestLspClient client = start_and_connect();
  fs::remove(root() / "a.rs");
  client.notify("workspace/didChangeWatchedFiles",
                {{"changes", json::array({{{"uri", uri("a.rs")}, {"type", 1}}, {{"uri", uri("a.rs")}, {"type", 2}}})}});
  EXPECT_EQ(search(client, "alpha"), std::vector<std::string>{"alpha"});
}

TEST_F(BackendTest, DocumentSymbolsListTheFileOrAnswerNull) {
  AnnotatedSource a("[[struct Point { x: i32 }]]\nimpl Point { [[fn norm(&self) {}]] }\n");
  write_file(root() / "a.rs", a.text());
  TestLspClient client = start_and_connect();
  json symbols = client.request("textDocument/documentSymbol", {{"textDocument", {{"uri", uri("a.rs")}}}});
  ASSERT_TRUE(symbols.is_array());
  EXPECT_EQ(testing::names_of(symbols), (std::vector<std::string>{"Point", "norm"}));
  ASSERT_EQ(symbols.size(), a.ranges().size());
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    EXPECT_EQ(symbols[i]["range"], testing::index_range_json(a.ranges()[i])) << i;
    EXPECT_EQ(symbols[i]["selectionRange"], symbols[i]["range"]) << i;
  }
  EXPECT_EQ(symbols[0]["kind"], 23);
  EXPECT_EQ(symbols[1]["kind"], 6);
  EXPECT_EQ(symbols[1]["detail"], "Point");
  EXPECT_TRUE(client.request("textDocument/documentSymbol", {{"textDocument", {{"uri", uri("none.rs")}}}}).is_null());
}

TEST_F(BackendTest, WorkspaceSearchStopsAtAHundred) {
  std::string many;
  for (int i = 0; i < 150; ++i) many += "fn item" + std::to_string(i) + "() {}\n";
  write_file(root() / "many.rs", many);
  TestLspClient client = start_and_connect();
  EXPECT_EQ(search(client, "ITEM").size(), 100u);
  // The agent asks with an empty query for the workspace's symbols.
  EXPECT_EQ(search(client, "").size(), 100u);
  EXPECT_EQ(client.request("workspace/symbol", {{"query", "nothing-matches"}}), json::array());
}

TEST_F(BackendTest, WithoutAnIndexEverythingAnswersEmpty) {
  // The index directory cannot be created: a file stands where it should go.
  write_file(root() / ".claude", "not a directory");
  ASSERT_TRUE(start_tcp(server_, 0).ok());
  TestLspClient client = TestLspClient::connect_tcp(server_.port());
  json result = client.initialize(root_uri());
  EXPECT_EQ(result["capabilities"]["workspaceSymbolProvider"], true);
  json failure = client.wait_for_log("Failed to initialize index: ");
  EXPECT_EQ(failure["params"]["type"], 1);
  EXPECT_TRUE(definition_at(client, "a.rs", 0, 0).is_null());
  EXPECT_TRUE(client.request("workspace/symbol", {{"query", "a"}}).is_null());
  EXPECT_EQ(client.request("workspace/symbol", {{"query", ""}}), json::array());
  EXPECT_TRUE(client.request("textDocument/documentSymbol", {{"textDocument", {{"uri", uri("a.rs")}}}}).is_null());

  // The next "initialize" tries again.
  fs::remove(root() / ".claude");
  write_file(root() / "a.rs", "fn alpha() {}\n");
  TestLspClient again = TestLspClient::connect_tcp(server_.port());
  again.initialize(root_uri());
  again.wait_for_log("Indexed 1 files");
  EXPECT_EQ(search(again, "alpha"), std::vector<std::string>{"alpha"});
}

TEST_F(BackendTest, TheRootComesFromRootUriThenWorkspaceFoldersThenTheCurrentDirectory) {
  CapturedDebugLog log;  // also moves into a directory of its own
  std::string current = *path_to_file_uri(fs::current_path());
  struct Case {
    json params;
    std::string root;
  };
  for (const Case& c : std::vector<Case>{
           {{{"rootUri", root_uri()}, {"workspaceFolders", {{{"uri", "file:///elsewhere"}}}}}, root_uri()},
           {{{"rootUri", nullptr}, {"workspaceFolders", {{{"uri", root_uri()}, {"name", "ws"}}}}}, root_uri()},
           {{{"processId", nullptr}}, current},
       }) {
    LspServerHandle server(runtime_);
    ASSERT_TRUE(start_tcp(server, 0).ok());
    TestLspClient client = TestLspClient::connect_tcp(server.port());
    client.request("initialize", c.params);
    EXPECT_TRUE(logged(log, "LSP_BACKEND", "initializing index for " + c.root)) << c.params.dump();
  }
}

}  // namespace
}  // namespace vantrel::lsp
