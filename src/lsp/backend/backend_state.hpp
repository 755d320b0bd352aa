#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "errors/result.hpp"
#include "lsp/index/index_config.hpp"
#include "lsp/languages/extractor_pool.hpp"
#include "lsp/languages/symbol_extractor.hpp"
#include "lsp/storage/database.hpp"
#include "runtime/async_rw_lock.hpp"
#include "runtime/task.hpp"

namespace vantrel::lsp {

// The texts of the documents the editor has open, by stored path. Safe to use from several
// tasks at once.
class DocumentStore {
 public:
  void set(const std::string& path, std::string text);
  std::optional<std::string> get(const std::string& path) const;
  void remove(const std::string& path);
  bool contains(const std::string& path) const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::string> texts_;
};

// What all connections of one server share once the first "initialize" has opened the index.
// Once created it is never replaced, so a pointer to it taken under the slot's lock stays good
// for as long as the slot.
struct BackendState {
  BackendState(IndexConfig config, std::string root_uri, Database database, SymbolExtractor extractor)
      : config(std::move(config)),
        root_uri(std::move(root_uri)),
        database(std::move(database)),
        extractors(std::move(extractor)) {}

  IndexConfig config;    // its root is the workspace root; stored paths are relative to it
  std::string root_uri;  // as the creating "initialize" chose it
  Database database;     // copies share the open index (the scan takes one)
  // For editor texts, used without the slot's lock: parsing a large document holds up nobody.
  ExtractorPool extractors;
  DocumentStore documents;

  // The text of the document at a stored path: the editor's when it is open, else the file's
  // bytes on disk (whatever their encoding); none when the root URI has no local path or the
  // file does not exist. A file that cannot be read (not a regular file, no permission) fails.
  Result<std::optional<std::string>> document_text(const std::string& path) const;
};

// The shared state of one server behind a fair asynchronous read-write lock. Empty until an
// "initialize" creates the state; then it holds that state for good. Copies share the slot.
//
// Readers (the queries, deletions from the file watcher, the scan's copy step) run beside
// each other; writers (initialize, the document updates) run alone. Waiters are served in
// arrival order, so readers never starve a writer.
class BackendStateSlot {
  struct Shared {
    runtime::AsyncRwLock lock;
    std::optional<BackendState> state;
    std::function<void(const std::string& path)> before_editor_extraction;
  };

 public:
  BackendStateSlot() : shared_(std::make_shared<Shared>()) {}

  // The lock held, shared or exclusive, until the access goes or is released.
  class ReadAccess {
   public:
    // Null while the slot is empty.
    const BackendState* state() const { return shared_->state ? &*shared_->state : nullptr; }
    void release() { guard_.release(); }

   private:
    friend class BackendStateSlot;
    ReadAccess(std::shared_ptr<Shared> shared, runtime::AsyncRwLock::Guard guard)
        : shared_(std::move(shared)), guard_(std::move(guard)) {}
    std::shared_ptr<Shared> shared_;  // declared first: the guard is released before it goes
    runtime::AsyncRwLock::Guard guard_;
  };

  class WriteAccess {
   public:
    BackendState* state() const { return shared_->state ? &*shared_->state : nullptr; }
    // Fills the empty slot.
    template <typename... Args>
    BackendState& create(Args&&... args) {
      return shared_->state.emplace(std::forward<Args>(args)...);
    }
    void release() { guard_.release(); }

   private:
    friend class BackendStateSlot;
    WriteAccess(std::shared_ptr<Shared> shared, runtime::AsyncRwLock::Guard guard)
        : shared_(std::move(shared)), guard_(std::move(guard)) {}
    std::shared_ptr<Shared> shared_;
    runtime::AsyncRwLock::Guard guard_;
  };

  // The waiting task keeps the slot alive, whatever happens to this copy meanwhile.
  runtime::Task<ReadAccess> read() const {
    std::shared_ptr<Shared> shared = shared_;
    auto guard = co_await shared->lock.lock_shared();
    co_return ReadAccess(std::move(shared), std::move(guard));
  }

  runtime::Task<WriteAccess> write() const {
    std::shared_ptr<Shared> shared = shared_;
    auto guard = co_await shared->lock.lock();
    co_return WriteAccess(std::move(shared), std::move(guard));
  }

  // Called on the blocking pool, without any lock, right before an editor's text is parsed;
  // lets a test hold a parse while it checks that nothing waits for it. Set it before the
  // server serves anyone.
  void set_before_editor_extraction(std::function<void(const std::string& path)> observer) {
    shared_->before_editor_extraction = std::move(observer);
  }
  void before_editor_extraction(const std::string& path) const {
    if (shared_->before_editor_extraction) shared_->before_editor_extraction(path);
  }

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace vantrel::lsp
