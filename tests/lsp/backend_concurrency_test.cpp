// What waits for what when several connections of one server work at once.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "annotated_source.hpp"
#include "lsp/backend/backend.hpp"
#include "lsp/documents/file_uri.hpp"
#include "lsp_test_support.hpp"
#include "runtime/runtime.hpp"

namespace vantrel::lsp {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using runtime::Task;
using testing::AnnotatedSource;
using vantrel::testing::write_file;

// A client that keeps the log messages it is sent and answers every request with null.
class RecordingChannel final : public ClientChannel {
 public:
  Task<void> notify(std::string, Json params) override {
    std::lock_guard lock(mutex_);
    messages_.push_back(params.value("message", ""));
    co_return;
  }
  Task<Result<Json>> request(std::string, Json) override { co_return Json(); }

  bool wait_for_message(std::string_view prefix) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      {
        std::lock_guard lock(mutex_);
        for (const std::string& message : messages_) {
          if (message.starts_with(prefix)) return true;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> messages_;
};

// While one connection's large document is being parsed, the other connections' requests are
// answered: only the swap of the parsed result into the index holds the write lock.
TEST(BackendConcurrency, QueriesAreAnsweredWhileALargeDocumentIsParsed) {
  vantrel::testing::TempDir workspace;
  AnnotatedSource lib("[[pub fn parse() {}]]\n");
  AnnotatedSource use("fn main() { pa^rse(); }\n");
  write_file(workspace.path() / "lib.rs", lib.text());
  write_file(workspace.path() / "use.rs", use.text());
  auto uri = [&](const std::string& name) { return *path_to_file_uri(workspace.path() / name); };

  runtime::Runtime runtime;
  BackendStateSlot slot;
  std::promise<void> parsing;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> held{false};
  slot.set_before_editor_extraction([&](const std::string& path) {
    if (path != "big.rs" || held.exchange(true)) return;
    parsing.set_value();
    released.wait();
  });
  auto channel = std::make_shared<RecordingChannel>();
  Backend editor(runtime, ClientHandle(channel), slot);
  Backend agent(runtime, ClientHandle(channel), slot);
  InitializeParams initialize;
  initialize.root_uri = *path_to_file_uri(workspace.path());
  runtime.block_on(editor.initialize(initialize));
  ASSERT_TRUE(channel->wait_for_message("Indexed 2 files"));

  // Five megabytes of Rust, most of it one comment.
  DidOpenParams big{uri("big.rs"), "pub fn big_document() {}\n/*" + std::string(5 << 20, 'x') + "*/\n"};
  std::future<void> opened = runtime.spawn([&] { return editor.did_open(big); });
  ASSERT_EQ(parsing.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);

  PositionParams at{uri("use.rs"), use.point().line, use.point().character};
  std::future<Json> found = runtime.spawn([&] { return agent.goto_definition(at); });
  WorkspaceSymbolParams query{"big_document"};
  std::future<Json> searched = runtime.spawn([&] { return agent.workspace_symbol(query); });
  bool answered = found.wait_for(std::chrono::seconds(20)) == std::future_status::ready &&
                  searched.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  release.set_value();
  opened.get();  // before any check can end the test while the tasks still run
  ASSERT_TRUE(answered) << "a query waited for the parse of another connection's document";
  EXPECT_EQ(found.get()["range"], testing::protocol_range_json(lib.range()));
  EXPECT_EQ(searched.get(), Json::array());  // not swapped in yet

  Json after = runtime.block_on(agent.workspace_symbol(query));
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0]["location"]["uri"], uri("big.rs"));
}

}  // namespace
}  // namespace vantrel::lsp
