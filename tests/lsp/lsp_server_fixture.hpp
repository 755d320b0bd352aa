#pragma once
// A workspace in a temporary directory, a runtime and a language server for it, and helpers
// for the requests the tests make through a TestLspClient.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "annotated_source.hpp"
#include "lsp/documents/file_uri.hpp"
#include "lsp/server/lsp_server.hpp"
#include "lsp_test_client.hpp"
#include "lsp_test_support.hpp"
#include "runtime/runtime.hpp"

namespace vantrel::testing {}

namespace vantrel::lsp::testing {

// The program's test rig (tests/support, namespace vantrel::testing) answers to testing:: here
// too, so that a test names both alike whichever of them its unit declares first.
using namespace ::vantrel::testing;

using vantrel::testing::write_file;

inline std::vector<std::string> names_of(const Json& symbols) {
  std::vector<std::string> names;
  for (const Json& symbol : symbols) names.push_back(symbol["name"]);
  return names;
}

class LspServerFixture : public ::testing::Test {
 protected:
  std::filesystem::path root() const { return workspace_.path(); }
  std::string root_uri() const { return *path_to_file_uri(root()); }
  std::string uri(const std::string& relative) const { return *path_to_file_uri(root() / relative); }

  // A started server and an initialized client whose scan has ended.
  TestLspClient start_and_connect() {
    EXPECT_TRUE(start_tcp(server_, 0).ok());
    TestLspClient client = TestLspClient::connect_tcp(server_.port());
    client.initialize(root_uri());
    client.wait_for_log("Indexed ");
    return client;
  }

  Json definition_at(TestLspClient& client, const std::string& file, int line, int character) {
    return client.request("textDocument/definition", {{"textDocument", {{"uri", uri(file)}}},
                                                      {"position", {{"line", line}, {"character", character}}}});
  }

  Json definition_at(TestLspClient& client, const std::string& file, const SourcePoint& cursor) {
    return definition_at(client, file, cursor.line, cursor.character);
  }

  std::vector<std::string> search(TestLspClient& client, const std::string& query) {
    return names_of(client.request("workspace/symbol", {{"query", query}}));
  }

  void open_document(TestLspClient& client, const std::string& file_uri, const std::string& text) {
    client.notify("textDocument/didOpen",
                  {{"textDocument", {{"uri", file_uri}, {"languageId", "rust"}, {"version", 1}, {"text", text}}}});
  }

  TempDir workspace_;
  runtime::Runtime runtime_;
  LspServerHandle server_{runtime_};
};

}  // namespace vantrel::lsp::testing
