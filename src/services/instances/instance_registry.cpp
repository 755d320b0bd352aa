/*
 * Keeps a JSON file of running processes by reading it again for each operation, dropping entries
 * whose process is gone and replacing the whole file when something changed. Opening checks the
 * directory first and the file's mode second. Registering, removing, pruning and the questions
 * take the lock and hold it until they return, while load_entries, load_live and persist rely on
 * the caller holding it. Questions need the lock too, since load_live may write the self-heal
 * entries. Calling a locking operation while already holding the lock would wait for oneself until
 * the attempts run out.
 */
#include "services/instances/instance_registry.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <tuple>

#include "output/debug_log.hpp"
#include "runtime/atomic_file.hpp"
#include "runtime/owned_file.hpp"
#include "runtime/process_liveness.hpp"
#include "services/instances/instance_paths.hpp"
#include "services/instances/own_process.hpp"
#include "services/instances/sidecar_pid_file.hpp"
#include "text/utf8.hpp"

namespace vantrel::services {

namespace fs = std::filesystem;

namespace {

constexpr mode_t private_dir_mode = 0700;
constexpr mode_t registry_file_mode = 0600;
// Far more than any number of running instances needs; a bigger file is not one this program wrote.
constexpr std::size_t max_registry_bytes = std::size_t{1} << 20;

AppError last_io_error() {
  return AppError::io(std::error_code(errno, std::generic_category()));
}

// Creates a missing registry directory (its parents with the umask's modes, itself 0700).
// Another process creating it at the same moment is not an error.
Result<bool> create_registry_dir(const fs::path& dir) {
  if (dir.has_parent_path()) {
    std::error_code error;
    fs::create_directories(dir.parent_path(), error);
    if (error) return AppError::io(error);
  }
  // mkdir sets the mode as the directory appears, so it is never open to others, not even briefly;
  // the umask can only take bits away.
  if (::mkdir(dir.c_str(), private_dir_mode) == 0) return true;
  if (errno == EEXIST) return false;
  return last_io_error();
}

// The registry directory exists as a private directory of the effective user.
Result<void> prepare_registry_dir(const fs::path& dir) {
  struct stat status {};
  // lstat describes a link itself, where stat would describe its target and hide the link from the
  // check below.
  if (::lstat(dir.c_str(), &status) != 0) {
    if (errno != ENOENT) return last_io_error();
    Result<bool> created = create_registry_dir(dir);
    if (!created) return created.error();
    if (created.value()) return Result<void>::success();
    if (::lstat(dir.c_str(), &status) != 0) return last_io_error();
  }
  if (S_ISLNK(status.st_mode))
    return AppError::other(fmt::format("registry dir {} is a symlink; refusing to use", dir.string()));
  if (!S_ISDIR(status.st_mode)) {
    return AppError::other(fmt::format("registry dir {} is not a directory; refusing to use", dir.string()));
  }
  if (status.st_uid != ::geteuid()) {
    return AppError::other(fmt::format("registry dir {} owned by uid {} (expected {}); refusing to use", dir.string(),
                                       status.st_uid, ::geteuid()));
  }
  // The mask leaves out the setgid and sticky bits: 02700 passes as it is, while 0755 is
  // tightened.
  if ((status.st_mode & 0777) == private_dir_mode) return Result<void>::success();
  while (::chmod(dir.c_str(), private_dir_mode) != 0) {
    if (errno != EINTR) return last_io_error();
  }
  return Result<void>::success();
}

// The registry file's permission bits, none when it does not exist.
Result<std::optional<mode_t>> registry_file_mode_of(const fs::path& path) {
  Result<std::optional<runtime::UniqueFd>> opened = runtime::open_nofollow(path);
  if (!opened) return opened.error();
  if (!opened.value()) return std::optional<mode_t>();
  Result<mode_t> mode = runtime::check_owned_regular_file(opened.value()->get(), path);
  if (!mode) return mode.error();
  return std::optional<mode_t>(mode.value());
}

}  // namespace

InstanceRegistry::InstanceRegistry(fs::path json_path, fs::path lock_path, LockWaiting waiting)
    : json_path_(std::move(json_path)), lock_path_(std::move(lock_path)), waiting_(std::move(waiting)) {}

Result<InstanceRegistry> InstanceRegistry::open(const fs::path& dir, std::string_view key, LockWaiting waiting) {
  InstanceRegistry registry(dir / (std::string(key) + ".json"), dir / (std::string(key) + ".lock"), std::move(waiting));
  // The directory must be ready first: repairing the file may create the lock file in it.
  if (Result<void> prepared = prepare_registry_dir(dir); !prepared) return prepared.error();
  if (Result<void> repaired = registry.repair_file_mode(); !repaired) return repaired.error();
  return registry;
}

Result<InstanceRegistry> InstanceRegistry::open_with_self_heal(const fs::path& dir, std::string_view key,
                                                               LockWaiting waiting) {
  Result<InstanceRegistry> registry = open(dir, key, std::move(waiting));
  if (!registry) return registry.error();
  // The source runs after this call has returned, so it owns a copy of the key; a string_view
  // could dangle by then.
  return std::move(registry).value().with_self_heal(
      [dir, key = std::string(key)] { return pidfile_self_heal_entries(dir, key); });
}

InstanceRegistry InstanceRegistry::with_self_heal(SelfHeal source) && {
  self_heal_ = std::move(source);
  return std::move(*this);
}

Result<void> InstanceRegistry::repair_file_mode() const {
  Result<std::optional<mode_t>> mode = registry_file_mode_of(json_path_);
  if (!mode) return mode.error();
  if (!mode.value() || *mode.value() == registry_file_mode) return Result<void>::success();
  Result<RegistryLock> held = lock();
  if (!held) return held.error();
  // Read only once the lock is held, so that no concurrent registration is lost in the rewrite. A
  // read error ends the repair before anything is overwritten.
  Result<std::vector<RegistryEntry>> entries = load_entries();
  if (!entries) return entries.error();
  return persist(entries.value());
}

Result<RegistryLock> InstanceRegistry::lock() const {
  return RegistryLock::acquire(lock_path_, waiting_);
}

Result<std::vector<RegistryEntry>> InstanceRegistry::load_entries() const {
  Result<std::optional<runtime::OwnedFile>> file = runtime::read_owned_file(json_path_, max_registry_bytes);
  if (!file) return file.error();
  if (!file.value()) return std::vector<RegistryEntry>{};
  const std::string& text = file.value()->content;
  if (!text::is_valid_utf8(text)) return AppError::io("stream did not contain valid UTF-8");
  return types::api::read_registry_entries(text);
}

Result<void> InstanceRegistry::persist(const std::vector<RegistryEntry>& entries) const {
  std::string text = types::api::write_registry_entries(entries);
  // A temporary name of its own: even a writer that lost its lock can never rename another
  // writer's unfinished file into place.
  if (std::error_code error =
          runtime::write_file_atomically(json_path_, text, registry_file_mode, runtime::ModeRule::exact)) {
    return AppError::io(error);
  }
  return Result<void>::success();
}

std::vector<RegistryEntry> InstanceRegistry::load_live() const {
  std::vector<RegistryEntry> live = load_entries().value_or({});
  std::erase_if(live, [](const RegistryEntry& entry) { return !runtime::registry_entry_is_live(entry); });
  // One live entry is enough to skip self-healing, even if other sidecars are absent from the
  // file.
  if (!live.empty() || !self_heal_) return live;
  std::vector<RegistryEntry> healed = self_heal_();
  // Nothing is written here, so dead entries stay in the file until a later persist.
  if (healed.empty()) return healed;
  if (Result<void> persisted = persist(healed); !persisted) {
    output::debug_logger::log_error("REGISTRY", "self-heal persist failed: " + persisted.error().message());
  }
  return healed;
}

Result<void> InstanceRegistry::register_instance(std::string_view entry_key, nlohmann::json payload) {
  // The lock spans read, change and write. Without it two starting processes could read the same
  // list, and the later write would drop the other's entry.
  Result<RegistryLock> held = lock();
  if (!held) return held.error();
  std::vector<RegistryEntry> entries = load_live();
  // Self-healing may already have brought in this process from its pid file, so the key is cleared
  // before adding: [A, B] becomes [B, A], not [A, B, A].
  std::erase_if(entries, [&](const RegistryEntry& entry) { return entry.key == entry_key; });
  runtime::RecordedProcess self = own_process_identity();
  // Registering again renews the time but keeps the start ticks, so the rank in select_leader does
  // not change.
  entries.push_back(RegistryEntry{std::string(entry_key), self.pid, self.start_ticks, std::move(self.exe_canonical),
                                  unix_now_seconds(), std::move(payload)});
  return persist(entries);
}

Result<void> InstanceRegistry::unregister_instance(std::string_view entry_key) {
  Result<RegistryLock> held = lock();
  // An entry left behind stops counting once its process ends, because load_live filters it out.
  if (!held) return Result<void>::success();
  std::vector<RegistryEntry> entries = load_live();
  std::size_t removed = std::erase_if(entries, [&](const RegistryEntry& entry) { return entry.key == entry_key; });
  // Counts only matches of the key: dead entries that load_live dropped do not cause a write by
  // themselves.
  if (removed == 0) return Result<void>::success();
  return persist(entries);
}

Result<void> InstanceRegistry::prune_dead() {
  Result<RegistryLock> held = lock();
  if (!held) return held.error();
  // load_live would not do here: it hides how many entries were dropped and may add healed ones.
  // After a read error the list is empty, removed is 0 and the file stays untouched.
  std::vector<RegistryEntry> entries = load_entries().value_or({});
  std::size_t removed =
      std::erase_if(entries, [](const RegistryEntry& entry) { return !runtime::registry_entry_is_live(entry); });
  if (removed == 0) return Result<void>::success();
  return persist(entries);
}

Result<std::vector<RegistryEntry>> InstanceRegistry::list_live() {
  Result<RegistryLock> held = lock();
  if (!held) return held.error();
  return load_live();
}

Result<std::optional<nlohmann::json>> InstanceRegistry::current_leader() {
  Result<RegistryLock> held = lock();
  if (!held) return held.error();
  // The answer is a snapshot: the lock is released on return, and leadership may move before the
  // caller acts on it.
  std::optional<RegistryEntry> leader = select_leader(load_live());
  if (!leader) return std::optional<nlohmann::json>();
  return std::optional<nlohmann::json>(std::move(leader->payload));
}

Result<bool> InstanceRegistry::is_leader(std::string_view entry_key) {
  Result<RegistryLock> held = lock();
  if (!held) return held.error();
  std::optional<RegistryEntry> leader = select_leader(load_live());
  return leader && leader->key == entry_key;
}

std::optional<RegistryEntry> select_leader(const std::vector<RegistryEntry>& live) {
  auto older = [](const RegistryEntry& a, const RegistryEntry& b) {
    // Ticks decide and the pid only breaks ties: of (500, 90), (400, 120) and (400, 110), the last
    // one leads.
    return std::tie(a.start_ticks, a.pid) < std::tie(b.start_ticks, b.pid);
  };
  auto leader = std::min_element(live.begin(), live.end(), older);
  if (leader == live.end()) return std::nullopt;
  return *leader;
}

nlohmann::json session_pidfile_payload(std::string_view instance_key) {
  return nlohmann::json{{"session_pidfile", std::string(instance_key) + ".pid"}};
}

std::vector<RegistryEntry> pidfile_self_heal_entries(const fs::path& dir, std::string_view key) {
  std::vector<RegistryEntry> entries;
  // The dash keeps key "ab" from claiming "abc-1.pid".
  std::string prefix = std::string(key) + "-";
  for (auto& [stem, pid_path] : list_instance_pid_files(dir)) {
    if (!stem.starts_with(prefix)) continue;
    std::optional<types::api::PidFile> record = read_live_pid_file(pid_path);
    if (!record) continue;
    RegistryEntry entry{stem,
                        record->pid,
                        record->start_ticks,
                        record->exe_canonical,
                        record->started_at_unix,
                        session_pidfile_payload(stem)};
    // load_live does not filter healed entries again, so they must pass the same test as the
    // file's entries here.
    if (runtime::registry_entry_is_live(entry)) entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace vantrel::services
