/*
 * Keeps `.claude/.lsp.json` pointing at the language server of the session that leads the
 * registry, and reports the integration's state at launch. A write or removal first opens
 * `.claude` without following a link, then compares the existing file with the text this code
 * would generate, and leaves a differing file alone. The leadership steps hold the registry lock
 * across both the leader check and the write. A monitor thread repeats the takeover through
 * lsp_instances, which supplies the process's key and calls back into this code, and it remembers
 * between rounds whether it led.
 */
#include "commands/code_lsp/lsp_json.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>

#include "commands/code_lsp/lsp_instances.hpp"
#include "errors/app_error.hpp"
#include "lsp/storage/index_file_stats.hpp"
#include "lsp/storage/index_paths.hpp"
#include "output/debug_log.hpp"
#include "runtime/atomic_file.hpp"
#include "runtime/unique_fd.hpp"

namespace vantrel::commands::code_lsp {

namespace fs = std::filesystem;

namespace {

// Has to run straight after the failed call, before anything else can overwrite errno.
std::error_code last_error() {
  return {errno, std::generic_category()};
}

constexpr std::size_t kLspJsonReadLimit = 64 * 1024;
constexpr const char* kLspJsonName = ".lsp.json";

// ".claude" under `root` opened as a directory, never through a symbolic link; created (with its
// missing ancestors) when absent and `create`, else none (an empty descriptor).
Result<runtime::UniqueFd> open_claude_dir(const fs::path& root, bool create = true) {
  const fs::path dir = root / ".claude";
  struct stat status {};
  // lstat describes the entry itself, so a link is seen as a link and refused below instead of
  // being resolved to its target.
  if (::lstat(dir.c_str(), &status) != 0) {
    if (!create) return runtime::UniqueFd();
    std::error_code error;
    fs::create_directories(dir, error);
    if (error) return AppError::io(error, fmt::format("cannot create {}: {}", dir.string(), error.message()));
  } else if (S_ISLNK(status.st_mode)) {
    return AppError::io(fmt::format("refusing to write .lsp.json: {} is a symbolic link", dir.string()));
  } else if (!S_ISDIR(status.st_mode)) {
    return AppError::io(fmt::format("cannot write .lsp.json: {} is not a directory", dir.string()));
  }
  // The directory may have been swapped since the lstat, so O_NOFOLLOW and O_DIRECTORY repeat both
  // checks in the open itself. Later steps work from this descriptor, not from the path.
  runtime::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.open()) {
    const std::error_code error = last_error();
    return AppError::io(error, fmt::format("cannot open {}: {}", dir.string(), error.message()));
  }
  return fd;
}

enum class LspJsonOwner { Absent, Vantrel, Other };

// Who wrote ".lsp.json" in the open ".claude": this program (the exact text it writes for some
// port) or someone else (any other text, a link, a FIFO, a device, a directory, a huge file).
LspJsonOwner lsp_json_owner(int dir) {
  // O_NONBLOCK keeps the open from hanging on a FIFO without a writer. O_NOFOLLOW makes a link
  // fail with an errno other than ENOENT, so it counts as someone else's file, not as an absent
  // one.
  runtime::UniqueFd fd(::openat(dir, kLspJsonName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.open()) return errno == ENOENT ? LspJsonOwner::Absent : LspJsonOwner::Other;
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
      static_cast<std::size_t>(status.st_size) > kLspJsonReadLimit)
    return LspJsonOwner::Other;
  // One byte more than the limit bounds the read even if the file grows after fstat. Text that
  // long cannot equal the short generated text, so it is classed as Other.
  std::string text(kLspJsonReadLimit + 1, '\0');
  std::size_t got = 0;
  // A read may return fewer bytes than asked for or be interrupted by a signal, so it is repeated
  // until end of file or a full buffer.
  while (got < text.size()) {
    const ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return LspJsonOwner::Other;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  text.resize(got);
  return is_own_lsp_json(text) ? LspJsonOwner::Vantrel : LspJsonOwner::Other;
}

// The registry's leader under its lock, and whether it is `key`; the lock stays held in `held`.
Result<bool> leads_under_lock(services::InstanceRegistry& registry, std::string_view key,
                              std::optional<services::RegistryLock>& held) {
  Result<services::RegistryLock> lock = registry.lock();
  if (!lock) return lock.error();
  // The lock moves to the caller before the entries are loaded, so the answer stays valid while
  // the caller acts on it.
  held.emplace(std::move(lock).value());
  const std::optional<services::RegistryEntry> leader = services::select_leader(registry.load_live());
  return leader && leader->key == key;
}

}  // namespace

std::string lsp_json_text(std::uint16_t port) {
  const nlohmann::json document = {{"vantrel",
                                    {{"args", {"127.0.0.1", std::to_string(port)}},
                                     {"command", "nc"},
                                     {"extensionToLanguage",
                                      {{".js", "javascript"},
                                       {".jsx", "javascriptreact"},
                                       {".rb", "ruby"},
                                       {".rs", "rust"},
                                       {".ts", "typescript"},
                                       {".tsx", "typescriptreact"}}}}}};
  return document.dump(2);
}

bool is_own_lsp_json(std::string_view text) {
  // Without exceptions, malformed text parses to a discarded value, which fails the is_object test
  // below.
  const nlohmann::json document = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!document.is_object() || document.size() != 1 || !document.contains("vantrel")) return false;
  const nlohmann::json& server = document["vantrel"];
  // The lookup on a const object needs the key to exist, so contains has to be tested before
  // server["args"].
  if (!server.is_object() || !server.contains("args")) return false;
  const nlohmann::json& args = server["args"];
  if (!args.is_array() || args.size() != 2 || !args[1].is_string()) return false;
  const std::string& port = args[1].get_ref<const std::string&>();
  // At most five digits reach stoul, so it can neither throw nor overflow.
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return false;
  const unsigned long value = std::stoul(port);
  // The range test comes before the cast, which would turn 99999 into 34463. Regenerating the text
  // and comparing it whole means that any edit, even an added final newline or a port written as
  // "07000", makes the file the user's.
  return value <= 65535 && text == lsp_json_text(static_cast<std::uint16_t>(value));
}

Result<void> write_lsp_json(std::uint16_t port, const fs::path& root) {
  Result<runtime::UniqueFd> dir = open_claude_dir(root);
  if (!dir) return dir.error();
  if (lsp_json_owner(dir.value().get()) == LspJsonOwner::Other) {
    output::debug_log("LSP", "leaving .claude/.lsp.json as it is: vantrel did not write it");
    return Result<void>::success();
  }
  // The file is named through the open directory, so a ".claude" swapped for a link after the
  // check above is not followed.
  const fs::path target = fmt::format("/proc/self/fd/{}/.lsp.json", dir.value().get());
  // `dir` has to stay open until this returns, because the target path names its descriptor
  // number.
  if (const std::error_code error = runtime::write_file_atomically(target, lsp_json_text(port))) {
    return AppError::io(error, fmt::format("cannot write .claude/.lsp.json: {}", error.message()));
  }
  output::debug_log("LSP", "wrote .lsp.json for vantrel LSP on port {}", port);
  return Result<void>::success();
}

Result<void> remove_lsp_json(const fs::path& root) {
  // Nothing is created here, so removing the file never leaves a new empty ".claude" behind.
  Result<runtime::UniqueFd> dir = open_claude_dir(root, /*create=*/false);
  if (!dir) return dir.error();
  if (!dir.value().open()) return Result<void>::success();
  switch (lsp_json_owner(dir.value().get())) {
    case LspJsonOwner::Absent:
      return Result<void>::success();
    case LspJsonOwner::Other:
      output::debug_log("LSP", "leaving .claude/.lsp.json in place: vantrel did not write it");
      return Result<void>::success();
    case LspJsonOwner::Vantrel:
      break;
  }
  // A file that vanished after the ownership check is already in the wanted state, so ENOENT
  // counts as success.
  if (::unlinkat(dir.value().get(), kLspJsonName, 0) != 0 && errno != ENOENT) {
    const std::error_code error = last_error();
    return AppError::io(error, fmt::format("cannot remove .claude/.lsp.json: {}", error.message()));
  }
  return Result<void>::success();
}

Result<void> generate_lsp_json_if_leader(services::InstanceRegistry& registry, std::string_view key, std::uint16_t port,
                                         const fs::path& root) {
  // Declared at function scope so that the lock lasts through the write. If it ended after the
  // check, another session could become leader and write its port first, only to have it
  // overwritten by this one.
  std::optional<services::RegistryLock> held;
  Result<bool> leads = leads_under_lock(registry, key, held);
  if (!leads) return leads.error();
  if (leads.value()) {
    if (Result<void> written = write_lsp_json(port, root); written) {
      output::debug_log("LSP", "generated .claude/.lsp.json (leader)");
    } else {
      output::debug_logger::log_error("LSP",
                                      fmt::format("failed to generate .lsp.json: {}", written.error().message()));
    }
  } else {
    output::debug_log("LSP", "skipping .lsp.json generation (not leader)");
  }
  return Result<void>::success();
}

Result<bool> take_over_lsp_json(services::InstanceRegistry& registry, std::string_view key, bool was_leader,
                                std::uint16_t port, const fs::path& root) {
  std::optional<services::RegistryLock> held;
  Result<bool> leads = leads_under_lock(registry, key, held);
  if (!leads) return leads.error();
  // Only the change from not leading to leading writes the file: over three rounds that find no,
  // yes, yes, the second one writes.
  if (leads.value() && !was_leader) {
    output::debug_log("LEADER_MONITOR", "became leader, generating .lsp.json");
    if (Result<void> written = write_lsp_json(port, root); written) {
      output::debug_log("LEADER_MONITOR", "generated .claude/.lsp.json (takeover)");
    } else {
      output::debug_logger::log_error("LEADER_MONITOR",
                                      fmt::format("failed to generate .lsp.json: {}", written.error().message()));
    }
  }
  return leads.value();
}

void leader_monitor_round(std::uint16_t port, bool& was_leader, const fs::path& root) {
  Result<services::InstanceRegistry> registry = lsp_instances::open_registry_at(root);
  if (!registry) {
    output::debug_logger::log_error("LEADER_MONITOR",
                                    fmt::format("failed to create registry: {}", registry.error().message()));
    return;
  }
  // A failed cleanup is logged and the round goes on, since the leader check reads only live
  // entries anyway.
  if (Result<void> pruned = registry.value().prune_dead(); !pruned) {
    output::debug_logger::log_error("LEADER_MONITOR", fmt::format("cleanup failed: {}", pruned.error().message()));
  }
  Result<bool> leads = lsp_instances::take_over_leadership(registry.value(), was_leader, port, root);
  if (leads) {
    // Losing the lead stores false, so regaining it later writes the file again. When the check
    // fails, the previous value is kept for the next round.
    was_leader = leads.value();
  } else {
    output::debug_logger::log_error("LEADER_MONITOR",
                                    fmt::format("leader lease check failed: {}", leads.error().message()));
  }
}

// The thread starts inside the initializer list and uses the mutex, the condition variable and the
// flag at once, so thread_ has to remain the last member declared.
LeaderMonitor::LeaderMonitor(std::uint16_t port, std::chrono::milliseconds period, fs::path root)
    : thread_([this, port, period, root = std::move(root)] { run(port, period, root); }) {}

LeaderMonitor::~LeaderMonitor() {
  {
    // The flag is set under the mutex so that the thread cannot test it, miss the notification and
    // then sleep for a whole period.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // A round already in progress is waited for, so destruction can take as long as that round's
  // file work and wait for the registry lock.
  thread_.join();
}

void LeaderMonitor::run(std::uint16_t port, std::chrono::milliseconds period, fs::path root) {
  // Starting from false means that a session which already leads rewrites the file once, in its
  // first round.
  bool was_leader = false;
  std::unique_lock lock(mutex_);
  while (true) {
    // Waiting comes first, so the first round runs one period after construction. The result is
    // true only when stopping; a plain timeout gives false and leads to a round.
    if (wake_.wait_for(lock, period, [this] { return stopping_; })) return;
    // The mutex is released during the round so that the destructor can set the flag meanwhile;
    // the next wait tests it before sleeping and returns at once.
    lock.unlock();
    // An exception that left the thread function would end the whole process through
    // std::terminate.
    try {
      leader_monitor_round(port, was_leader, root);
    } catch (const std::exception& error) {
      output::debug_logger::log_error("LEADER_MONITOR", fmt::format("round failed: {}", error.what()));
    }
    lock.lock();
  }
}

LspLaunchState lsp_launch_state(bool disable_lsp, bool server_running, const LspLaunchSeams& seams) {
  // The first reason that applies wins: with the integration disabled and the server stopped, the
  // result is LspDisabled. The plugin settings and the index file are consulted only when the
  // earlier checks pass.
  if (disable_lsp) return LspDisabled{};
  const LspPluginStatus status = seams.plugin_status ? seams.plugin_status() : lsp_plugin_status();
  if (!status.own_plugin_enabled) return LspPluginNotEnabled{};
  if (!server_running) return LspServerNotRunning{};
  const vantrel::lsp::IndexFileStats stats =
      vantrel::lsp::index_file_stats(vantrel::lsp::shared_index_path(seams.root));
  if (const auto* counts = std::get_if<vantrel::lsp::IndexFileCounts>(&stats)) return LspIndexReady{counts->files};
  return LspIndexUnavailable{};
}

}  // namespace vantrel::commands::code_lsp
