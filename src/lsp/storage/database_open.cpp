// Opening the index: the shared file when this process can lock it, otherwise a file of the
// process's own beside it; per-process files of ended processes are cleared out first.

#include <fmt/format.h>
#include <unistd.h>

#include "lsp/storage/database.hpp"
#include "lsp/storage/database_error.hpp"
#include "lsp/storage/index_format.hpp"
#include "lsp/storage/index_paths.hpp"
#include "lsp/storage/lmdb_store.hpp"
#include "lsp/storage/stale_indexes.hpp"
#include "lsp/storage/symbol_names.hpp"
#include "output/debug_log.hpp"

namespace vantrel::lsp {

namespace {

using storage::database_error;

constexpr std::string_view database_open_log = "LSP_DB";

// Creates the index directory. One that is a symbolic link is refused, as the instance
// registry refuses its own: the index must not be redirected elsewhere.
Result<void> prepare_directory(const std::filesystem::path& directory) {
  std::error_code error;
  std::filesystem::create_directories(directory, error);
  if (error) return database_error("Failed to create database directory", error.message());
  // Checked after the creation because create_directories accepts an existing link to a directory
  // without an error. symlink_status looks at the link itself instead of following it, and only at
  // the last component of the path.
  if (std::filesystem::is_symlink(std::filesystem::symlink_status(directory, error))) {
    return AppError::database(fmt::format("index dir {} is a symlink; refusing to use", directory.string()));
  }
  return Result<void>::success();
}

using OpenOutcome = std::variant<std::shared_ptr<storage::LmdbStore>, storage::StoreOpenError>;

// The outcome must hold an error, otherwise std::get throws. The reference points into the outcome
// and ends with its next assignment.
const std::string& failure_text(const OpenOutcome& outcome) {
  return std::get<storage::StoreOpenError>(outcome).message;
}

}  // namespace

// The name mirror starts out unfilled; the first search through all_symbols fills it, so opening
// does not pay for reading every symbol.
Database::Database(std::filesystem::path path, std::shared_ptr<storage::LmdbStore> store)
    : path_(std::move(path)), store_(std::move(store)), names_(std::make_shared<storage::SymbolNames>()) {}

Result<Database> Database::open(const std::filesystem::path& shared_path) {
  output::debug_log(database_open_log, "opening database at {}", shared_path.string());
  std::filesystem::path directory = shared_path.parent_path();
  // A bare file name has an empty parent: there is nothing to create then, and the stale files are
  // looked for in ".".
  if (!directory.empty()) {
    Result<void> prepared = prepare_directory(directory);
    if (!prepared) return prepared.error();
  }
  remove_stale_per_process_indexes(directory.empty() ? "." : directory);

  std::filesystem::path opened_path = shared_path;
  OpenOutcome outcome = storage::LmdbStore::open(shared_path, storage::Access::ReadWrite);
  // Any failure to open the shared file leads to the fallback, not only a lock held elsewhere.
  // Process 4321 would then work in "index-4321.lmdb".
  if (std::holds_alternative<storage::StoreOpenError>(outcome)) {
    // Copied because `outcome` is overwritten by the second attempt, and the final error names
    // both failures.
    std::string shared_failure = failure_text(outcome);
    opened_path = per_process_index_path(shared_path, static_cast<std::uint32_t>(::getpid()));
    output::debug_log(database_open_log, "shared index locked ({}), falling back to per-process index {}",
                      shared_failure, opened_path.string());
    outcome = storage::LmdbStore::open(opened_path, storage::Access::ReadWrite);
    if (std::holds_alternative<storage::StoreOpenError>(outcome)) {
      return AppError::database(
          fmt::format("Failed to open database (shared: {}, per-process: {})", shared_failure, failure_text(outcome)));
    }
  } else {
    output::debug_log(database_open_log, "opened shared index with write access");
  }

  auto store = std::get<std::shared_ptr<storage::LmdbStore>>(std::move(outcome));
  // What fails here is the transaction around opening the tables. A single table that is missing
  // shows up later as an empty `table()`, which the read operations handle one by one.
  if (auto failure = store->open_tables()) {
    return database_error(failure->at_begin ? "Failed to begin transaction" : "Failed to commit transaction",
                          failure->text);
  }
  // This has to come after the tables are open and before a Database exists, so that no caller can
  // read records of another format.
  if (auto format = storage::ensure_current_format(*store); !format) return format.error();
  output::debug_log(database_open_log, "database opened successfully");
  return Database(std::move(opened_path), std::move(store));
}

}  // namespace vantrel::lsp
