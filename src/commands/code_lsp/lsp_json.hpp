#pragma once

// ".claude/.lsp.json": the file that names the `nc` bridge to the registry leader's language
// server, and the leadership steps that write it.
//
//   write_lsp_json(port);                                   // throws nothing; Result
//   generate_lsp_json_if_leader(registry, key, port);       // under the registry lock
//   LeaderMonitor monitor(port);                            // takes the file over when the leader ends
//
// The file is written to a temporary file inside ".claude" (exclusive create, no link followed)
// and renamed over the old one, but only over a file this program wrote: a user's own
// ".lsp.json" is never replaced nor removed. A ".claude" that is a symbolic link is refused: a cloned
// repository could otherwise point the write at any file of the user.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

#include "commands/code_lsp/plugin_settings.hpp"
#include "errors/result.hpp"
#include "services/instances/instance_registry.hpp"

namespace vantrel::commands::code_lsp {

inline constexpr std::chrono::seconds kLeaderMonitorPeriod{30};

// The file's text for a port: two-space indentation, keys in byte order, no final newline.
std::string lsp_json_text(std::uint16_t port);

// Whether `text` is exactly what lsp_json_text writes for some port: how a file of this program is
// told from the user's own.
bool is_own_lsp_json(std::string_view text);

// Writes `root`/.claude/.lsp.json for the port, creating ".claude" when it is missing. A file
// there that this program did not write (is_own_lsp_json; also a link, FIFO or device) is the
// user's: it is left as it is, with a debug line, and that counts as success. Fails Io when
// ".claude" is a symbolic link, not a directory, or the file cannot be written.
Result<void> write_lsp_json(std::uint16_t port, const std::filesystem::path& root = ".");

// Removes `root`/.claude/.lsp.json when this program wrote it; anything else there stays (a
// debug line says so), and so does everything behind a linked ".claude". Fails Io only when the
// file cannot be removed.
Result<void> remove_lsp_json(const std::filesystem::path& root = ".");

// Under the registry lock: writes the file when `key` leads. Fails only when the lock cannot be
// taken; a failed write is logged.
Result<void> generate_lsp_json_if_leader(services::InstanceRegistry& registry, std::string_view key, std::uint16_t port,
                                         const std::filesystem::path& root = ".");

// Under the registry lock: whether `key` leads; writes the file when it leads and did not before.
// Fails only when the lock cannot be taken; a failed write is logged.
Result<bool> take_over_lsp_json(services::InstanceRegistry& registry, std::string_view key, bool was_leader,
                                std::uint16_t port, const std::filesystem::path& root = ".");

// One round of the leader monitor: open the registry of `root`, drop the dead, take over the
// leadership when this process now leads. Updates `was_leader`; logs every failure.
void leader_monitor_round(std::uint16_t port, bool& was_leader, const std::filesystem::path& root = ".");

// The leader monitor of a session whose language server runs: a thread that waits `period`, runs
// a round, and again, until the monitor is destroyed.
class LeaderMonitor {
 public:
  explicit LeaderMonitor(std::uint16_t port, std::chrono::milliseconds period = kLeaderMonitorPeriod,
                         std::filesystem::path root = ".");
  ~LeaderMonitor();
  LeaderMonitor(const LeaderMonitor&) = delete;
  LeaderMonitor& operator=(const LeaderMonitor&) = delete;

 private:
  void run(std::uint16_t port, std::chrono::milliseconds period, std::filesystem::path root);

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

// The state of the language-server integration at launch, for the interface's lsp line.
struct LspDisabled {};
struct LspPluginNotEnabled {};
struct LspServerNotRunning {};
struct LspIndexUnavailable {};
struct LspIndexReady {
  std::uint64_t files = 0;
};
using LspLaunchState =
    std::variant<LspDisabled, LspPluginNotEnabled, LspServerNotRunning, LspIndexUnavailable, LspIndexReady>;

struct LspLaunchSeams {
  std::function<LspPluginStatus()> plugin_status;  // empty: lsp_plugin_status
  std::filesystem::path root = ".";                // where ".claude/.vantrel-lsp" lies
};

LspLaunchState lsp_launch_state(bool disable_lsp, bool server_running, const LspLaunchSeams& seams = {});

}  // namespace vantrel::commands::code_lsp
