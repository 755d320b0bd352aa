// The Backend's methods and their edge cases, driven through a server like the agent does.

#include "lsp/backend/backend.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "lsp/storage/database.hpp"
#include "lsp/storage/index_paths.hpp"
#include "lsp_server_fixture.hpp"

namespace vantrel::lsp {
namespace {

namespace fs = std::filesystem;
using testing::AnnotatedSource;
using testing::CapturedDebugLog;
using testing::Json;
using testing::TestLspClient;
using testing::write_file;

// Adds to the server fixture a look at the captured debug log. A case uses it where the client
// sees no more than null or an empty list, so that the log tells which failure led to that answer.
class BackendTest : public testing::LspServerFixture {
 protected:
  // Compares whole lines, so a changed prefix or an extra word counts as not logged. The lines are
  // kept in a local because begin and end have to come from the same container.
  bool logged(const CapturedDebugLog& log, const std::string& component, const std::string& line) {
    auto lines = log.lines(component);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
};

TEST_F(BackendTest, DefinitionAnswersOneLocationOrAListWithFunctionsFirst) {
  // `shared` is a function here and a struct in b.rs, while `single` is defined once. That gives
  // the two shapes of an answer: one location as an object, several as an array.
  AnnotatedSource a("pub fn shared() {}\n[[pub fn single() {}]]\n");
  write_file(root() / "a.rs", a.text());
  write_file(root() / "b.rs", "pub struct shared;\n");
  // The cursors: on shared, on single (its character counts U+1F600 as two UTF-16 units, not
  // four bytes), on ghost (defined nowhere).
  AnnotatedSource use("fn f() { s^hared(); /* \xF0\x9F\x98\x80 */ ^single(); let x = gho^st::y; }\n");
  write_file(root() / "use.rs", use.text());
  TestLspClient client = start_and_connect();

  // This cursor is character 28 but byte 30 of its line, because the emoji before it takes two
  // units and four bytes. Read as a byte column, 28 would fall on the "/" that ends the comment,
  // and no name would be found there.
  Json single = definition_at(client, "use.rs", use.points()[1]);
  ASSERT_TRUE(single.is_object());
  EXPECT_EQ(single["uri"], uri("a.rs"));
  EXPECT_EQ(single["range"], testing::protocol_range_json(a.range()));

  // Two definitions match, so the answer is an array, and the function in a.rs has to come before
  // the struct in b.rs.
  Json shared = definition_at(client, "use.rs", use.points()[0]);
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
  // The file is neither on disk nor open, so fetching its text fails. The client gets a plain null
  // instead of an error, and the reason goes to the log under the ERROR component.
  EXPECT_TRUE(definition_at(client, "nowhere.rs", 0, 0).is_null());
  EXPECT_TRUE(
      logged(log, "ERROR", "[LSP_BACKEND] failed to get document content: Document not found: " + uri("nowhere.rs")));
  // The path is refused for lying outside the workspace. The log line proves that this was the
  // reason, since a file that could not be found would also answer null.
  Json outside = client.request("textDocument/definition", {{"textDocument", {{"uri", "file:///etc/passwd"}}},
                                                            {"position", {{"line", 0}, {"character", 0}}}});
  EXPECT_TRUE(outside.is_null());
  EXPECT_TRUE(
      logged(log, "ERROR", "[LSP_BACKEND] failed to get document content: Path outside workspace root: /etc/passwd"));
}

TEST_F(BackendTest, OpeningADocumentOutsideTheRootStoresNothing) {
  CapturedDebugLog log;
  TestLspClient client = start_and_connect();
  open_document(client, "file:///tmp/elsewhere.rs", "fn elsewhere() {}\n");
  // didOpen is a notification and has no answer to wait for. The search is a request, so once it
  // has answered, the log can be checked for what the open did.
  EXPECT_EQ(search(client, "elsewhere"), std::vector<std::string>{});
  EXPECT_TRUE(
      logged(log, "ERROR", "[LSP_BACKEND] failed to handle open: Path outside workspace root: /tmp/elsewhere.rs"));
}

TEST_F(BackendTest, ChangesWithoutContentDoNothing) {
  CapturedDebugLog log;
  write_file(root() / "a.rs", "fn alpha() {}\n");
  TestLspClient client = start_and_connect();
  // An empty change list carries no text. Were it taken as an empty document, alpha would vanish
  // from the index, which the search below would show.
  client.notify("textDocument/didChange",
                {{"textDocument", {{"uri", uri("a.rs")}, {"version", 2}}}, {"contentChanges", Json::array()}});
  EXPECT_EQ(search(client, "alpha"), std::vector<std::string>{"alpha"});
  auto lines = log.lines("LSP_BACKEND");
  // Lines are counted by their prefix, so a did_change entry is noticed whatever follows the word.
  // The search before it has already waited for the server.
  EXPECT_EQ(
      std::count_if(lines.begin(), lines.end(), [](const std::string& line) { return line.starts_with("did_change"); }),
      0);
}

TEST_F(BackendTest, ClosingAnUnsavedNewDocumentForgetsItsSymbols) {
  TestLspClient client = start_and_connect();
  // The text exists in the editor alone, as draft.rs is never written to disk. After the close
  // there is no file to fall back on, so the symbol has to go.
  open_document(client, uri("draft.rs"), "fn draft() {}\n");
  EXPECT_EQ(search(client, "draft"), std::vector<std::string>{"draft"});
  client.notify("textDocument/didClose", {{"textDocument", {{"uri", uri("draft.rs")}}}});
  EXPECT_EQ(search(client, "draft"), std::vector<std::string>{});
}

TEST_F(BackendTest, OnlyDeletionsOfWatchedFilesChangeTheIndex) {
  write_file(root() / "a.rs", "fn alpha() {}\n");
  TestLspClient client = start_and_connect();
  // The file really is gone, but the two events say created (1) and changed (2), not deleted (3).
  // Alpha must still be found, so neither event may lead to a removal or a new read of the path.
  fs::remove(root() / "a.rs");
  client.notify("workspace/didChangeWatchedFiles",
                {{"changes", Json::array({{{"uri", uri("a.rs")}, {"type", 1}}, {{"uri", uri("a.rs")}, {"type", 2}}})}});
  EXPECT_EQ(search(client, "alpha"), std::vector<std::string>{"alpha"});
}

TEST_F(BackendTest, DocumentSymbolsListTheFileOrAnswerNull) {
  // The marked ranges are in the order the symbols are expected in, so the loop below can pair
  // them by index. The impl block itself yields no symbol; it shows up as the container of norm.
  AnnotatedSource a("[[struct Point { x: i32 }]]\nimpl Point { [[fn norm(&self) {}]] }\n");
  write_file(root() / "a.rs", a.text());
  TestLspClient client = start_and_connect();
  Json symbols = client.request("textDocument/documentSymbol", {{"textDocument", {{"uri", uri("a.rs")}}}});
  ASSERT_TRUE(symbols.is_array());
  EXPECT_EQ(testing::names_of(symbols), (std::vector<std::string>{"Point", "norm"}));
  ASSERT_EQ(symbols.size(), a.ranges().size());
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    EXPECT_EQ(symbols[i]["range"], testing::protocol_range_json(a.ranges()[i])) << i;
    EXPECT_EQ(symbols[i]["selectionRange"], symbols[i]["range"]) << i;
  }
  // These are the protocol's numbers: 23 is a struct and 6 a method. The method names the type it
  // belongs to in "detail".
  EXPECT_EQ(symbols[0]["kind"], 23);
  EXPECT_EQ(symbols[1]["kind"], 6);
  EXPECT_EQ(symbols[1]["detail"], "Point");
  // A file the index does not know answers null, not an empty list.
  EXPECT_TRUE(client.request("textDocument/documentSymbol", {{"textDocument", {{"uri", uri("none.rs")}}}}).is_null());
}

TEST_F(BackendTest, WorkspaceSearchStopsAtAHundred) {
  std::string many;
  // 150 functions are more than the limit, so a result of exactly 100 shows that the search was
  // cut off. The upper-case query also shows that matching ignores case.
  for (int i = 0; i < 150; ++i) many += "fn item" + std::to_string(i) + "() {}\n";
  write_file(root() / "many.rs", many);
  TestLspClient client = start_and_connect();
  EXPECT_EQ(search(client, "ITEM").size(), 100u);
  // The agent asks with an empty query for the workspace's symbols.
  EXPECT_EQ(search(client, "").size(), 100u);
  // With a working index, a search without a match answers an empty array; null is what a search
  // with a query answers when there is no index.
  EXPECT_EQ(client.request("workspace/symbol", {{"query", "nothing-matches"}}), Json::array());
}

TEST_F(BackendTest, WithoutAnIndexEverythingAnswersEmpty) {
  // The index directory cannot be created: a file stands where it should go.
  write_file(root() / ".claude", "not a directory");
  ASSERT_TRUE(start_tcp(server_, 0).ok());
  TestLspClient client = TestLspClient::connect_tcp(server_.port());
  Json result = client.initialize(root_uri());
  EXPECT_EQ(result["capabilities"]["workspaceSymbolProvider"], true);
  // The failure does not fail "initialize", which has already answered with its capabilities. It
  // reaches the client as a log message of type 1, the protocol's number for an error.
  Json failure = client.wait_for_log("Failed to initialize index: ");
  EXPECT_EQ(failure["params"]["type"], 1);
  EXPECT_TRUE(definition_at(client, "a.rs", 0, 0).is_null());
  // Without an index a real query answers null, but the empty query on the next line still answers
  // an empty array. Clients may depend on either form, so both are pinned.
  EXPECT_TRUE(client.request("workspace/symbol", {{"query", "a"}}).is_null());
  EXPECT_EQ(client.request("workspace/symbol", {{"query", ""}}), Json::array());
  EXPECT_TRUE(client.request("textDocument/documentSymbol", {{"textDocument", {{"uri", uri("a.rs")}}}}).is_null());

  // The next "initialize" tries again.
  fs::remove(root() / ".claude");
  write_file(root() / "a.rs", "fn alpha() {}\n");
  // A new connection to the same running server. The blocking file is gone by now, so this
  // "initialize" can create the directory and index a.rs, which shows that the earlier failure was
  // not kept.
  TestLspClient again = TestLspClient::connect_tcp(server_.port());
  again.initialize(root_uri());
  again.wait_for_log("Indexed 1 files");
  EXPECT_EQ(search(again, "alpha"), std::vector<std::string>{"alpha"});
}

TEST_F(BackendTest, TheRootComesFromRootUriThenWorkspaceFoldersThenTheCurrentDirectory) {
  CapturedDebugLog log;  // also moves into a directory of its own
  // Has to be read after the log was created, because the log changes the current directory. Taken
  // earlier, it would name a directory the server no longer runs in.
  std::string current = *path_to_file_uri(fs::current_path());
  struct Case {
    Json params;
    std::string root;
  };
  // In the first case both sources are given and rootUri wins over the folder. In the second
  // rootUri is null, so the first folder counts. In the third neither is there, which leaves the
  // current directory.
  for (const Case& c : std::vector<Case>{
           {{{"rootUri", root_uri()}, {"workspaceFolders", {{{"uri", "file:///elsewhere"}}}}}, root_uri()},
           {{{"rootUri", nullptr}, {"workspaceFolders", {{{"uri", root_uri()}, {"name", "ws"}}}}}, root_uri()},
           {{{"processId", nullptr}}, current},
       }) {
    LspServerHandle server(runtime_);
    ASSERT_TRUE(start_tcp(server, 0).ok());
    TestLspClient client = TestLspClient::connect_tcp(server.port());
    // Sent as a bare request so that the parameters arrive just as the case lists them, including
    // a null rootUri or none.
    client.request("initialize", c.params);
    EXPECT_TRUE(logged(log, "LSP_BACKEND", "initializing index for " + c.root)) << c.params.dump();
  }
}

// The index keeps byte columns; the client gets its own units, UTF-16 unless it chose UTF-8.
TEST_F(BackendTest, PositionsAreInTheClientsUnits) {
  AnnotatedSource lib("/* \xF0\x9F\x98\x80\xF0\x9F\x98\x80 */ [[pub fn after_emoji() {}]]\n");
  AnnotatedSource use("/* \xC3\xA9\xF0\x9F\x98\x80 */ fn main() { after_^emoji(); }\n");
  write_file(root() / "lib.rs", lib.text());
  write_file(root() / "use.rs", use.text());
  ASSERT_EQ(lib.range().start.character, 11u);  // the client's column; the byte column is 15
  TestLspClient first = start_and_connect();

  for (bool utf8 : {false, true}) {
    TestLspClient client = TestLspClient::connect_tcp(server_.port());
    // UTF-8 is listed second and still chosen, so the order of the offer does not decide.
    Json offered = utf8 ? Json{"utf-16", "utf-8"} : Json{"utf-16"};  // the agent offers only UTF-16
    Json result = client.initialize(root_uri(), {{"general", {{"positionEncodings", offered}}}});
    EXPECT_EQ(result["capabilities"]["positionEncoding"], utf8 ? "utf-8" : "utf-16");
    Json expected = testing::protocol_range_json(lib.range(), utf8);

    const testing::SourcePoint cursor = use.point();
    // The cursor is character 28 and byte 31: "é" adds one byte over its units and the emoji two.
    // Sending the wrong one of the two would ask about another place in the line.
    Json found = definition_at(client, "use.rs", cursor.line, utf8 ? cursor.column : cursor.character);
    ASSERT_TRUE(found.is_object()) << found.dump();
    EXPECT_EQ(found["range"], expected);
    Json symbols = client.request("textDocument/documentSymbol", {{"textDocument", {{"uri", uri("lib.rs")}}}});
    EXPECT_EQ(symbols.at(0)["range"], expected);
    Json search = client.request("workspace/symbol", {{"query", "after_emoji"}});
    EXPECT_EQ(search.at(0)["location"]["range"], expected);
  }

  // An open document is measured in the editor's text, not in the file's.
  AnnotatedSource edited("\xF0\x9F\x98\x80 [[pub fn after_emoji() {}]]\n");
  open_document(first, uri("lib.rs"), edited.text());
  Json symbols = first.request("textDocument/documentSymbol", {{"textDocument", {{"uri", uri("lib.rs")}}}});
  // The function now starts at character 3, which is byte 5. Byte 5 of the line on disk lies
  // inside its first emoji, so converting with the file's text could not give the right character.
  EXPECT_EQ(symbols.at(0)["range"], testing::protocol_range_json(edited.range()));

  // A client that names no encodings is told none and gets UTF-16.
  TestLspClient plain = TestLspClient::connect_tcp(server_.port());
  EXPECT_FALSE(plain.initialize(root_uri())["capabilities"].contains("positionEncoding"));
}

// Symbols that came from an editor's text and were never saved are gone after a restart, even
// when the server never saw the document closed and the file on disk did not change.
TEST_F(BackendTest, AnUnsavedDraftDoesNotOutliveARestart) {
  write_file(root() / "lib.rs", "pub fn real() {}\n");
  {
    // Server and client live in this block, so both are gone before the next server starts. The
    // document is never closed by the client, as in an editor that is killed.
    LspServerHandle first(runtime_);
    ASSERT_TRUE(start_tcp(first, 0).ok());
    TestLspClient client = TestLspClient::connect_tcp(first.port());
    client.initialize(root_uri());
    client.wait_for_log("Indexed 1 files, 1 symbols");
    open_document(client, uri("lib.rs"), "pub fn draft() {}\n");
    EXPECT_EQ(search(client, "draft"), std::vector<std::string>{"draft"});
  }
  // The next server must find the same index file, so wait until the first has let it go.
  fs::path shared = shared_index_path(root());
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);;) {
    auto probe = Database::open(shared);
    // An open that finds the shared file held falls back to a file of its own and still succeeds,
    // so the path has to be compared too. The probe ends with each round of the loop and so does
    // not keep the index from the next server.
    if (probe && probe.value().path() == shared) break;
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the first server keeps the index";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  TestLspClient client = start_and_connect();
  // The file was read again although its content is what the first scan hashed.
  EXPECT_EQ(client.wait_for_log("Indexed ")["params"]["message"], "Indexed 1 files, 1 symbols");
  EXPECT_EQ(search(client, "draft"), std::vector<std::string>{});
  EXPECT_EQ(search(client, "real"), std::vector<std::string>{"real"});
}

// Ruby names a predicate "new_record?" and a class method "self.driven_by"; code calls them
// "new_record?" and "driven_by".
TEST_F(BackendTest, RubyMethodsAreFoundAsRubyCallsThem) {
  AnnotatedSource model(
      "class Record\n"
      "  [[def new_record?\n    true\n  end]]\n"
      "  [[def self.driven_by(name)\n  end]]\n"
      "  [[def save!\n  end]]\n"
      "end\n");
  AnnotatedSource use("Record.driven^_by(:x) if r.new_re^cord? && r.new_record?^ && r.sa^ve!\n");
  write_file(root() / "app/record.rb", model.text());
  write_file(root() / "app/use.rb", use.text());
  TestLspClient client = start_and_connect();
  // For each cursor in order, the index of the method it should lead to: driven_by is the second
  // marked range, new_record? the first, save! the third. The third cursor stands right behind the
  // "?", where the name has just ended, and must still find it.
  const std::size_t expected_range[] = {1, 0, 0, 2};
  for (std::size_t i = 0; i < use.points().size(); ++i) {
    Json found = definition_at(client, "app/use.rb", use.points()[i]);
    ASSERT_TRUE(found.is_object()) << i << ": " << found.dump();
    EXPECT_EQ(found["uri"], uri("app/record.rb"));
    EXPECT_EQ(found["range"], testing::protocol_range_json(model.ranges()[expected_range[i]])) << i;
  }
}

TEST_F(BackendTest, AStrayInvalidByteDoesNotBlindAFile) {
  // 0xFF can never occur in UTF-8, and the 0xC3 in the other file starts a sequence that the space
  // after it breaks off. Both stand before the code, so names and columns behind them must still
  // come out right.
  AnnotatedSource lib("/* \xFF */ [[pub fn parse() {}]]\n");
  AnnotatedSource use("/* \xC3 */ fn main() { pa^rse(); }\n");
  write_file(root() / "lib.rs", lib.text());
  write_file(root() / "use.rs", use.text());
  TestLspClient client = start_and_connect();
  Json found = definition_at(client, "use.rs", use.point());
  ASSERT_TRUE(found.is_object()) << found.dump();
  EXPECT_EQ(found["range"], testing::protocol_range_json(lib.range()));
}

// A FIFO where a source file should be would block any reader until a writer comes.
TEST_F(BackendTest, AFifoPlantedAsASourceFileBlocksNothing) {
  write_file(root() / "lib.rs", "pub fn parse() {}\n");
  fs::path fifo = root() / "pipe.rs";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Should a reader block all the same, a writer releases it so that the test ends.
  struct ReleaseReaders {
    fs::path fifo;
    ~ReleaseReaders() {
      // Opening a FIFO for writing without blocking fails when nobody reads it, and then there is
      // nothing to release. If a reader is waiting, the open succeeds and the close gives it the
      // end of the file. As a destructor this also runs when an ASSERT leaves the test early.
      int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    }
  } release{fifo};
  TestLspClient client = start_and_connect();
  EXPECT_TRUE(definition_at(client, "pipe.rs", 0, 0).is_null());
  // The text comes with the notification, so the symbols can be indexed without reading the FIFO.
  open_document(client, uri("pipe.rs"), "pub fn piped() {}\n");
  EXPECT_EQ(search(client, "piped"), std::vector<std::string>{"piped"});
  client.notify("textDocument/didClose", {{"textDocument", {{"uri", uri("pipe.rs")}}}});
  EXPECT_EQ(search(client, "piped"), std::vector<std::string>{});  // no source file: nothing stays
  EXPECT_EQ(search(client, "parse"), std::vector<std::string>{"parse"});
}

}  // namespace
}  // namespace vantrel::lsp
