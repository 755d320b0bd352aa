// The life of the shared state: initialize, initialized, the workspace scan and shutdown.

#include <fmt/format.h>

#include <filesystem>

#include "lsp/backend/backend.hpp"
#include "lsp/documents/file_uri.hpp"
#include "lsp/index/workspace_scan.hpp"
#include "lsp/storage/index_paths.hpp"
#include "output/debug_log.hpp"
#include "vantrel/build_config.hpp"

namespace vantrel::lsp {

namespace fs = std::filesystem;
using runtime::Task;

namespace {

constexpr std::string_view backend_lifecycle_log = "LSP_BACKEND";
constexpr std::string_view backend_lifecycle_index_log = "INDEX";

// The capabilities. The position encoding is named only to a client that offered encodings:
// others assume UTF-16, which is then what the server uses.
nlohmann::json initialize_result(std::optional<PositionEncoding> announced) {
  // The 1 under "change" is the protocol's full synchronisation, so a change carries the whole
  // document; did_change relies on this when it keeps only the last text.
  nlohmann::json capabilities = {{"textDocumentSync", {{"openClose", true}, {"change", 1}}},
                                 {"definitionProvider", true},
                                 {"documentSymbolProvider", true},
                                 {"workspaceSymbolProvider", true}};
  if (announced) capabilities["positionEncoding"] = position_encoding_name(*announced);
  return {{"capabilities", std::move(capabilities)},
          {"serverInfo", {{"name", "vantrel-lsp"}, {"version", build::version}}}};
}

// The error_code overload matters: a working directory that has been deleted yields no root
// instead of an exception.
std::optional<std::string> current_directory_uri() {
  std::error_code error;
  fs::path directory = fs::current_path(error);
  if (error) return std::nullopt;
  return path_to_file_uri(directory);
}

// What the client names wins over the server's working directory, which serves only when the
// client gives neither a root nor a folder.
std::optional<std::string> choose_root_uri(const InitializeParams& params) {
  if (params.root_uri) return params.root_uri;
  if (params.first_folder_uri) return params.first_folder_uri;
  return current_directory_uri();
}

// The workspace root as a clean path: no "." parts, no trailing "/".
fs::path clean_root(const fs::path& local) {
  // "/work/./app/" normalises to "/work/app/", whose file name is empty, so the parent "/work/app"
  // is taken. "/" has no file name either, but no relative part, and stays as it is.
  fs::path clean = local.lexically_normal();
  if (!clean.has_filename() && clean.has_relative_path()) clean = clean.parent_path();
  return clean;
}

// Carries the parts from the blocking pool back to initialize, which fills the slot only once all
// of them exist.
struct CreatedIndex {
  IndexConfig config;
  Database database;
  SymbolExtractor extractor;
};

// Opens the index of the workspace and the extractor for editor texts. Blocks.
Result<CreatedIndex> create_index(const std::string& root_uri) {
  std::optional<fs::path> local_root = file_uri_to_path(root_uri);
  IndexConfig config;
  if (local_root) config.root = clean_root(*local_root);
  // A root URI without a local path leaves config.root at its default, and the index path is then
  // derived from an empty path.
  fs::path index_path = shared_index_path(local_root ? config.root : fs::path());
  output::debug_log(backend_lifecycle_index_log, "creating index at {}", index_path.string());
  auto database = Database::open(index_path);
  if (!database) return database.error();
  auto extractor = SymbolExtractor::create();
  if (!extractor) return extractor.error();
  return CreatedIndex{std::move(config), std::move(database.value()), std::move(extractor.value())};
}

}  // namespace

Task<nlohmann::json> Backend::initialize(const InitializeParams& params) {
  output::debug_log(backend_lifecycle_log, "initialize request received");
  // Kept in the object because the greeting goes out on the later "initialized", when these
  // parameters are no longer at hand.
  client_registers_watchers_ = params.watched_files_registration;
  encoding_ = choose_position_encoding(params.position_encodings);
  std::optional<PositionEncoding> announced;
  if (!params.position_encodings.empty()) announced = encoding_;
  std::optional<std::string> root_uri = choose_root_uri(params);
  if (!root_uri) co_return initialize_result(announced);

  // The write lock stays held while the index is opened. A second connection that initializes
  // meanwhile waits here and then finds the state, so the index is created once.
  auto access = co_await state_.write();
  // A later connection shares the first one's index and root, even if it chose another root above,
  // and starts no scan of its own.
  if (access.state() != nullptr) {
    output::debug_log(backend_lifecycle_log, "index already initialized (shared)");
    co_return initialize_result(announced);
  }
  output::debug_log(backend_lifecycle_log, "initializing index for {}", *root_uri);
  // Capturing by reference works because this coroutine is suspended until the call ends, and
  // root_uri lives in its frame.
  auto created = co_await runtime_.run_blocking([&] { return create_index(*root_uri); });
  if (!created) {
    // Released first, so that sending the message to this client holds up no other connection. The
    // slot stays empty: requests find no state, and a later "initialize" tries again.
    access.release();
    output::debug_logger::log_error(backend_lifecycle_log,
                                    fmt::format("failed to create index: {}", created.error().message()));
    co_await client_.log_message(MessageType::Error,
                                 fmt::format("Failed to initialize index: {}", created.error().message()));
    co_return initialize_result(announced);
  }
  output::debug_log(backend_lifecycle_index_log, "set root URI: {}", *root_uri);
  CreatedIndex& index = created.value();
  // Needs the exclusive lock and an empty slot, since create would overwrite an existing state
  // that others may point into; the null check above ensures the latter.
  access.create(std::move(index.config), *root_uri, std::move(index.database), std::move(index.extractor));
  access.release();
  spawn_index_scan();
  co_return initialize_result(announced);
}

void Backend::spawn_index_scan() {
  // The scan works on its own copies of the client and the slot, so it does not depend on this
  // Backend. The runtime is passed by reference and must outlive the task.
  runtime_.spawn(
      [&runtime = runtime_, client = client_, state = state_] { return index_scan_task(runtime, client, state); });
}

// Copies what it needs under the read lock, scans without it, and reports to the client that
// caused the scan.
Task<void> index_scan_task(runtime::Runtime& runtime, ClientHandle client, BackendStateSlot state) {
  co_await client.log_message(MessageType::Info, "Starting index scan...");
  auto access = co_await state.read();
  if (access.state() == nullptr) co_return;
  Database database = access.state()->database;
  IndexConfig config = access.state()->config;
  // Open documents keep the symbols of the editor's text; closing one re-reads its file.
  const DocumentStore* documents = &access.state()->documents;
  // The pointer outlives the release below: the state is never replaced, and this task's copy of
  // the slot keeps it alive. The store has its own mutex, so asking it without the slot's lock is
  // fine.
  StoredPathFilter open_documents = [documents](const std::string& path) { return documents->contains(path); };
  // If the lock were held during the scan, document updates would wait for its end, and with a
  // fair lock the queries queued behind them would too.
  access.release();

  std::string report;
  // Error is the default, so both failure paths below keep it and only a finished scan changes it.
  MessageType type = MessageType::Error;
  // The report is only prepared in here and sent afterwards, because co_await is not allowed
  // inside a catch handler.
  try {
    auto scanned = co_await runtime.run_blocking([&] { return index_workspace(database, config, open_documents); });
    if (scanned) {
      type = MessageType::Info;
      report = fmt::format("Indexed {} files, {} symbols", scanned.value().file_count, scanned.value().symbol_count);
    } else {
      report = fmt::format("Index scan failed: {}", scanned.error().message());
    }
  } catch (const std::exception& failure) {
    report = fmt::format("Index scan task failed: {}", failure.what());
  }
  co_await client.log_message(type, std::move(report));
}

// The greeting is spawned, not awaited, so this handler does not wait for the client's answer to
// the registration.
Task<void> Backend::initialized() {
  output::debug_log(backend_lifecycle_log, "server initialized");
  spawn_client_greeting();
  co_return;
}

void Backend::spawn_client_greeting() {
  runtime_.spawn([client = client_, register_watchers = client_registers_watchers_]() -> Task<void> {
    // Deletions only: creations and changes reach the index through the editor's own
    // notifications or the next scan.
    constexpr int deletions = 4;
    // Starts as the failure that holds when the client offers no registration; a real attempt
    // overwrites it, so one check below logs both cases.
    Result<void> registered = AppError::other("the client offers no dynamic registration of file watchers");
    if (register_watchers) {
      // The kind is a bit set (1 create, 2 change, 4 delete), unlike the event type in the later
      // notifications, where a deletion is 3.
      nlohmann::json watchers = {{"watchers", nlohmann::json::array({{{"globPattern", "**/*"}, {"kind", deletions}}})}};
      registered = co_await client.register_capability("vantrel-watched-files", "workspace/didChangeWatchedFiles",
                                                       std::move(watchers));
    }
    if (!registered) {
      output::debug_log(backend_lifecycle_log, "watched-files registration not supported: {}",
                        registered.error().message());
    }
    co_await client.log_message(MessageType::Info, "vantrel LSP server initialized");
  });
}

// Answers the null result the protocol expects and leaves the shared state alone, since other
// connections may be using it.
Task<nlohmann::json> Backend::shutdown() {
  output::debug_log(backend_lifecycle_log, "shutdown request received");
  co_return nullptr;
}

}  // namespace vantrel::lsp
