#pragma once

// Keeping vantrel current against its release feed (a GitHub-style releases API):
//
//   check_for_update(force)          is a newer release out? (answered from update_check.json
//                                    for an hour unless forced)
//   perform_update(version, …)       install that release over the running executable
//   spawn_background_check()         at start-up: check, install and tell, in the background
//
// Only verified code is installed. The release must carry, beside its archive for this
// platform ("…x86_64-unknown-linux-gnu….tar.gz"), a checksum file named after it with ".sha256"
// in `sha256sum` form, and, when a release public key is configured, "….sha256.sig", an Ed25519
// signature of that checksum file. Every address the installation reads from (the feed and the
// three files) must be https, or plain http to the loopback host. The archive is checked before
// anything in it is unpacked; the executable is written beside the old one, synced and renamed
// over it, so the old executable works until the moment the new one is complete. A lock file in
// the cache directory keeps two installers apart.
//
// Blocking: each call does its requests and file work on the calling thread.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "services/update/executable_install.hpp"
#include "types/api/update_cache.hpp"

namespace vantrel::services::update_service {

// The platform whose release archive is installed.
inline constexpr std::string_view kTarget = "x86_64-unknown-linux-gnu";
// The executable's name inside the release archive.
inline constexpr std::string_view kBinaryName = "vantrel";

// A newer release than the running one.
struct AvailableUpdate {
  std::string current_version;
  std::string latest_version;  // without the tag's "v"
  std::string release_url;     // the release's web page
  bool update_available = true;

  friend bool operator==(const AvailableUpdate&, const AvailableUpdate&) = default;
};

// Where releases come from and where the check keeps its files.
struct ReleaseFeed {
  std::string api_url;   // the releases API, without a trailing slash
  std::string site_url;  // the release pages' site, without a trailing slash
  std::string owner;
  std::string repository;
  std::string public_key;  // Base64 Ed25519 key; empty: the checksum alone is checked
  std::string current_version;
  std::filesystem::path cache_file;  // update_check.json
  std::filesystem::path lock_file;   // the installers' lock
  std::chrono::milliseconds feed_timeout{10000};
  std::chrono::milliseconds download_timeout{300000};
  // A download from which no byte arrives for this long fails, whatever time is left.
  std::chrono::milliseconds download_idle_timeout{30000};
  std::function<std::uint64_t()> now_unix;

  // The program's settings: the configured addresses, repository and key, the running version,
  // the cache directory and the system clock.
  static ReleaseFeed configured();
};

// update_check.json: none when missing, unreadable or not a valid record.
std::optional<types::api::UpdateCache> load_update_cache(const std::filesystem::path& file);
// Writes it whole (atomically, with its directory); throws AppError Io or Json.
void save_update_cache(const std::filesystem::path& file, const types::api::UpdateCache& cache);

// A newer release, or none. Unless `force`, a fresh cache answers without a request. Otherwise
// the feed is asked, and the outcome (a failure as no update) is written to the cache before
// the answer or the error is returned. Throws AppError Network (unreachable, timed out, not a
// release list) or Api (a status outside 200-299, "Failed to check for updates").
std::optional<AvailableUpdate> check_for_update(bool force, const ReleaseFeed& feed = ReleaseFeed::configured());

struct InstallOptions {
  std::filesystem::path executable;              // empty: the running executable
  std::function<void(std::string_view)> status;  // the progress lines; empty: none
  bool wait_for_lock = true;                     // false: fail at once when another installs
  bool lock_held = false;                        // the caller holds the installation lock already
};

// Installs release `version` (as a check returned it, without "v") over the executable and
// removes update_check.json. Returns (the running version, the installed version). Throws
// AppError Other: "Update configuration error: {}" when the executable cannot be found or an
// address is refused, "Update failed: {}" for everything else (release not found, no asset or
// checksum for this platform, a download that fails, a checksum or signature that does not
// match, an archive without the executable, a replacement that fails). An executable that could
// not be replaced (not a file, its folder not writable) is refused before the release is looked
// up, and a download that sends no byte for `download_idle_timeout` fails. After a failure the
// old executable and update_check.json are as they were.
std::pair<std::string, std::string> perform_update(std::string_view version, const ReleaseFeed& feed,
                                                   const InstallOptions& options);

// "\n✓ Updated to {version} (restart to use new version)\n\n", bold green, to standard error.
void print_updated_notice(std::string_view version);

// Whether the start-up check should run: both standard streams are terminals and there is no
// cache or it is stale at `now_unix`.
bool background_check_due(bool stdin_is_terminal, bool stdout_is_terminal,
                          const std::optional<types::api::UpdateCache>& cache, std::uint64_t now_unix);

// The start-up check, run by the start-up steps for every command but `code` and `sidecar`
// (whose launch offers the update itself): when background_check_due, it starts
// background_update_task on a detached thread and returns at once; the process does not wait
// for it. Never fails.
void spawn_background_check();

// Takes the installation lock without waiting and gives way when another installer holds it
// (`vantrel update` holds it from its check through its question); then checks without
// forcing and, when a release public key is configured, installs a newer release over
// `executable` (empty: the running one) and prints the notice. Without a key the release is only
// recorded, for `update` and the offer of `code` to install after asking. Its progress and
// every failure go to the debug log only.
void background_update_task(const ReleaseFeed& feed, const std::filesystem::path& executable = {});

// The installation lock of `feed`, taken without waiting: none when another installer holds it
// or the lock file cannot be opened.
std::optional<InstallLock> try_install_lock(const ReleaseFeed& feed);

}  // namespace vantrel::services::update_service
