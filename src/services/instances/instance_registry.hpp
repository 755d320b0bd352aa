#pragma once
// Which processes of the program run for one purpose, and which of them leads: a registry file
// "{key}.json" (a compact JSON array of types/api/registry_entry.hpp, mode 0600) and its lock
// file "{key}.lock" (services/instances/registry_lock.hpp) in a private directory. Every question first
// drops the entries whose processes are gone, so the registry heals itself after crashes; the
// leader is the oldest live instance. Nothing is kept in memory: each operation reads the file
// again under the lock.
//
// Two registries are in use: the sidecars of one project in the runtime directory (key: the
// project hash, entry key: the instance key, payload session_pidfile_payload), and the language
// servers of a repository in ".vantrel/leader" (key "lsp", entry key: the pid, payload {"port"}).
//
//   Result<InstanceRegistry> registry = InstanceRegistry::open_with_self_heal(runtime_dir, hash);
//   registry->register_instance(paths.key, session_pidfile_payload(paths.key));
//   Result<bool> leads = registry->is_leader(paths.key);
//
// Every operation blocks (file I/O and up to about 5 s of waiting for the lock): asynchronous
// code runs it on the blocking pool (Runtime::run_blocking), never on an I/O thread.

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/result.hpp"
#include "services/instances/registry_lock.hpp"
#include "types/api/registry_entry.hpp"

namespace vantrel::services {

using types::api::RegistryEntry;

class InstanceRegistry {
 public:
  // Where entries come from when no live entry is left (the sidecars' pid files).
  using SelfHeal = std::function<std::vector<RegistryEntry>()>;

  // Opens (creating the directory 0700 when missing) the registry `key` in `dir`. Refuses a
  // directory that is a symbolic link, not a directory or another user's, and a registry file
  // that is a symbolic link, not regular or another user's; tightens a directory to 0700 and
  // rewrites a registry file whose mode is not 0600 (under the lock).
  static Result<InstanceRegistry> open(const std::filesystem::path& dir, std::string_view key,
                                       LockWaiting waiting = {});
  // The sidecar registry: open() with pidfile_self_heal_entries of the same directory and key.
  static Result<InstanceRegistry> open_with_self_heal(const std::filesystem::path& dir, std::string_view key,
                                                      LockWaiting waiting = {});

  InstanceRegistry with_self_heal(SelfHeal source) &&;

  // Adds this process under `entry_key` (replacing an older entry of that key, which moves to
  // the end) with its pid, start ticks, executable and the current time.
  Result<void> register_instance(std::string_view entry_key, nlohmann::json payload);
  // Removes the entries of `entry_key`; succeeds without doing anything when the lock cannot
  // be taken.
  Result<void> unregister_instance(std::string_view entry_key);
  // Rewrites the file without the dead entries (when there are any); no self-heal.
  Result<void> prune_dead();
  Result<std::vector<RegistryEntry>> list_live();
  // The leader's payload; none when no instance is live.
  Result<std::optional<nlohmann::json>> current_leader();
  Result<bool> is_leader(std::string_view entry_key);

  // The steps the operations are made of, for callers that act on leadership while holding
  // the lock (the language-server leader writes its file under it):
  //   Result<RegistryLock> held = registry.lock();
  //   std::optional<RegistryEntry> leader = select_leader(registry.load_live());
  Result<RegistryLock> lock() const;
  // With the lock held: the entries in the file (none when it is absent, blank or unreadable
  // as entries); errors for a file that is a link, another user's, or not readable text.
  Result<std::vector<RegistryEntry>> load_entries() const;
  // With the lock held: replaces the file with these entries (a temporary file of its own, 0600, rename).
  Result<void> persist(const std::vector<RegistryEntry>& entries) const;
  // With the lock held: the live entries in file order; when none is left, the self-heal
  // source's entries, which are then written (a failed write is only logged).
  std::vector<RegistryEntry> load_live() const;

  const std::filesystem::path& json_path() const { return json_path_; }
  const std::filesystem::path& lock_path() const { return lock_path_; }

 private:
  InstanceRegistry(std::filesystem::path json_path, std::filesystem::path lock_path, LockWaiting waiting);
  Result<void> repair_file_mode() const;

  std::filesystem::path json_path_;
  std::filesystem::path lock_path_;
  LockWaiting waiting_;
  SelfHeal self_heal_;
};

// The leader among live entries: the smallest start ticks, then the smallest pid, then the
// earliest in the list; none for no entries.
std::optional<RegistryEntry> select_leader(const std::vector<RegistryEntry>& live);

// {"session_pidfile":"{instance_key}.pid"}: the payload of a sidecar's entry.
nlohmann::json session_pidfile_payload(std::string_view instance_key);

// The live sidecars of registry `key`, read from the pid files in `dir` whose instance key
// begins with "{key}-", in listing order.
std::vector<RegistryEntry> pidfile_self_heal_entries(const std::filesystem::path& dir, std::string_view key);

}  // namespace vantrel::services
