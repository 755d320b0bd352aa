/*
 * Finds out whether a newer release exists, remembers the answer in a cache file, and replaces the
 * installed executable with a release's. A check answers from a fresh cache or asks the feed and
 * records the outcome; an installation runs under a lock file, looks up the release by tag,
 * downloads its files into memory, verifies them, and only then unpacks and installs. The
 * background path joins the two on a detached thread, holding the lock across both and reporting
 * to the debug log. The feed description carries the addresses, paths, time limits and clock that
 * these steps share.
 */
#include "services/update/update_service.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <memory>
#include <thread>

#include "config/directories.hpp"
#include "config/service_settings.hpp"
#include "errors/app_error.hpp"
#include "json/json.hpp"
#include "output/color.hpp"
#include "output/debug_log.hpp"
#include "output/terminal_text.hpp"
#include "runtime/atomic_file.hpp"
#include "services/client/http_transport.hpp"
#include "services/update/executable_install.hpp"
#include "services/update/release_archive.hpp"
#include "services/update/release_verification.hpp"
#include "services/update/semver.hpp"
#include "text/case.hpp"
#include "text/text_file.hpp"
#include "types/api/github_release.hpp"
#include "vantrel/build_config.hpp"

namespace vantrel::services::update_service {
namespace fs = std::filesystem;
using types::api::UpdateCache;

namespace {

// Each limit is handed to the transport as max_response_bytes. The archive's applies to the
// compressed bytes; extract_executable has its own limit for the unpacked program.
constexpr std::size_t kMaxFeedBytes = 8 * 1024 * 1024;
constexpr std::size_t kMaxArchiveBytes = 512u * 1024 * 1024;
constexpr std::size_t kMaxChecksumBytes = 64 * 1024;
constexpr std::size_t kMaxSignatureBytes = 4 * 1024;

std::uint64_t system_now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // A clock before the epoch reads 0, and every cache then counts as fresh.
  return since_epoch.count() < 0
             ? 0
             : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
}

std::string user_agent(const ReleaseFeed& feed) {
  return fmt::format("vantrel-cli/{}", feed.current_version);
}

std::string releases_path(const ReleaseFeed& feed) {
  return fmt::format("{}/repos/{}/{}/releases", feed.api_url, feed.owner, feed.repository);
}

HttpResponse feed_get(const HttpTransport& transport, const std::string& url, std::size_t max_bytes) {
  return transport.perform(HttpRequest{
      .url = url, .headers = {{"Accept", "application/vnd.github.v3+json"}}, .max_response_bytes = max_bytes});
}

// An empty result means that the feed answered and offers nothing newer; a failure to get or read
// an answer is thrown instead.
std::optional<AvailableUpdate> ask_feed(const ReleaseFeed& feed) {
  const HttpTransport transport(HttpTransportOptions{.user_agent = user_agent(feed), .timeout = feed.feed_timeout});
  HttpResponse response;
  try {
    response = feed_get(transport, releases_path(feed), kMaxFeedBytes);
  } catch (const AppError& error) {
    // Other transport errors are turned into network errors with the same message, so a request
    // that failed has one kind for the caller, apart from the API error for a bad status below.
    if (error.is(AppError::Kind::Network)) throw;
    throw AppError::network(error.message());
  }
  if (response.status < 200 || response.status > 299)
    throw AppError::api(response.status, "Failed to check for updates");
  auto releases = json::read_bytes<std::vector<types::api::GitHubRelease>>(response.body);
  if (!releases) throw AppError::network(fmt::format("error decoding response body: {}", releases.error().to_string()));
  const auto picked = types::api::pick_release(*releases);
  if (!picked || !is_newer_version(picked->version, feed.current_version)) return std::nullopt;
  return AvailableUpdate{feed.current_version, picked->version, picked->html_url, true};
}

// The offer is compared with the running version again, because the program may have changed since
// the cache was written: a cached 1.4.0 is no update once 1.4.0 is running. The page address is
// rebuilt from the version, since the cached offer is only that.
std::optional<AvailableUpdate> answer_from_cache(const UpdateCache& cache, const ReleaseFeed& feed) {
  const std::optional<std::string> offered = types::api::update_cache_offer(cache);
  if (!offered || !is_newer_version(*offered, feed.current_version)) return std::nullopt;
  return AvailableUpdate{feed.current_version, *offered,
                         fmt::format("{}/{}/{}/releases/tag/v{}", feed.site_url, feed.owner, feed.repository, *offered),
                         true};
}

// https anywhere; plain http only to the loopback host; never an address with credentials.
bool acceptable_address(std::string_view url) {
  std::string_view rest;
  bool secure = false;
  if (text::starts_with_ignoring_ascii_case(url, "https://")) {
    rest = url.substr(8);
    secure = true;
  } else if (text::starts_with_ignoring_ascii_case(url, "http://")) {
    rest = url.substr(7);
  } else {
    return false;
  }
  // The authority ends at the first "/", "?" or "#", so an "@" later in the path or query does not
  // count as credentials.
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.empty() || authority.find('@') != std::string_view::npos) return false;
  if (secure) return true;
  std::string_view host = authority;
  // A bracketed IPv6 host contains colons, so it is cut after "]" and not at the first ":":
  // "[::1]:8080" gives "[::1]", and "localhost:8080" gives "localhost". Without a closing bracket,
  // npos + 1 wraps to 0, the host becomes empty and the address is refused.
  if (host.starts_with('[')) {
    host = host.substr(0, host.find(']') + 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  const std::string lower = text::to_ascii_lower(host);
  return lower == "127.0.0.1" || lower == "localhost" || lower == "[::1]";
}

// Throws an AppError itself, so call it outside any try block that catches AppError and calls this
// again, or the prefix appears twice. Calling it from within the handler is fine.
[[noreturn]] void fail(std::string_view reason) {
  throw AppError::other(fmt::format("Update failed: {}", reason));
}

// The pointer refers into the release's asset list, so the release must stay alive and unchanged
// while it is used.
const types::api::GitHubAsset* find_asset(const types::api::GitHubReleaseAssets& release, std::string_view name) {
  for (const auto& asset : release.assets) {
    if (asset.name == name) return &asset;
  }
  return nullptr;
}

// The first match wins. The suffix test keeps out the checksum and signature files, whose names
// contain the target too but go on after ".tar.gz".
const types::api::GitHubAsset* find_archive(const types::api::GitHubReleaseAssets& release) {
  for (const auto& asset : release.assets) {
    if (asset.name.find(kTarget) != std::string::npos && asset.name.ends_with(".tar.gz")) return &asset;
  }
  return nullptr;
}

// Release hosts answer a download with a redirect to their file store, so a download follows a
// few of them, each only to an address the download itself would be allowed from. What arrives
// is verified against its checksum before anything is unpacked.
constexpr int kMaxDownloadRedirects = 5;

std::string download(const HttpTransport& transport, const types::api::GitHubAsset& asset, std::size_t max_bytes,
                     std::chrono::milliseconds idle_limit) {
  std::string url = asset.browser_download_url;
  // Redirects are followed at hops 0 to 4, so there are at most six requests; a redirect answered
  // at hop 5 ends the download.
  for (int hop = 0;; ++hop) {
    if (!acceptable_address(url)) {
      fail(fmt::format("refusing to download {} from {}: not https", asset.name, url));
    }
    HttpResponse response;
    try {
      response = transport.perform(HttpRequest{.url = url,
                                               .headers = {{"Accept", "application/octet-stream"}},
                                               .max_response_bytes = max_bytes,
                                               .read_idle_limit = idle_limit});
    } catch (const AppError& error) {
      fail(fmt::format("download of {} failed: {}", asset.name, error.message()));
    }
    // A 3xx answer without a target address is not treated as a redirect; it falls through to the
    // status check and fails there with its HTTP code.
    const bool redirect = response.status >= 300 && response.status <= 399 && response.redirect_url;
    if (redirect && hop < kMaxDownloadRedirects) {
      url = std::move(*response.redirect_url);
      continue;
    }
    if (redirect) fail(fmt::format("download of {} was redirected too many times", asset.name));
    if (response.status < 200 || response.status > 299) {
      fail(fmt::format("download of {} answered HTTP {}", asset.name, response.status));
    }
    // The body is a member of a local, which a return does not move implicitly; without std::move
    // a whole archive would be copied.
    return std::move(response.body);
  }
}

void say(const InstallOptions& options, std::string_view line) {
  if (options.status) options.status(line);
}

}  // namespace

ReleaseFeed ReleaseFeed::configured() {
  const fs::path cache = config::cache_dir();
  return ReleaseFeed{.api_url = config::release_api_url(),
                     .site_url = config::release_site_url(),
                     .owner = build::release_owner,
                     .repository = build::release_repository,
                     .public_key = config::release_public_key(),
                     .current_version = build::version,
                     .cache_file = cache / "update_check.json",
                     .lock_file = cache / "update.lock",
                     .now_unix = system_now};
}

// A file that is absent, unreadable or not decodable gives the same empty result, so callers treat
// a damaged cache as no cache and the next check replaces it.
std::optional<UpdateCache> load_update_cache(const fs::path& file) {
  const text::FileRead read = text::read_utf8_file(file);
  if (!read.content) return std::nullopt;
  auto cache = json::read_text<UpdateCache>(*read.content);
  if (!cache) return std::nullopt;
  return std::move(*cache);
}

// The directory is made first, since it may not exist on the first run. Failures are thrown, and
// the caller decides whether they matter.
void save_update_cache(const fs::path& file, const UpdateCache& cache) {
  std::error_code error;
  fs::create_directories(file.parent_path(), error);
  if (error) throw AppError::io(error);
  if (std::error_code failed = runtime::write_file_atomically(file, json::write_compact(cache), 0644)) {
    throw AppError::io(failed);
  }
}

// `force` skips only the reading of the cache; the outcome is recorded either way. The feed is
// asked when the cache is missing or no longer fresh.
std::optional<AvailableUpdate> check_for_update(bool force, const ReleaseFeed& feed) {
  if (!force) {
    if (const auto cache = load_update_cache(feed.cache_file);
        cache && types::api::update_cache_is_fresh(*cache, feed.now_unix())) {
      return answer_from_cache(*cache, feed);
    }
  }
  std::optional<AvailableUpdate> answer;
  std::exception_ptr failure;
  // An AppError is held back until the record is written, so a failed check is recorded with its
  // time as well, without a version. Any other exception leaves at once and records nothing.
  try {
    answer = ask_feed(feed);
  } catch (const AppError&) {
    failure = std::current_exception();
  }
  const UpdateCache record = types::api::update_cache_after_check(
      feed.now_unix(), answer ? std::optional<std::string>(answer->latest_version) : std::nullopt);
  try {
    save_update_cache(feed.cache_file, record);
  } catch (const AppError& error) {
    // The answer is already known here, so a cache that cannot be written is logged and does not
    // turn the check into a failure.
    output::debug_log("UPDATE", "update cache not written: {}", error.message());
  }
  if (failure) std::rethrow_exception(failure);
  return answer;
}

// The steps run from cheap to costly and leave the executable alone until install_executable, so a
// failure at any earlier step keeps the installed program as it was. The version is not compared
// with the running one; check_for_update does that. The result is the pair of old and new version.
std::pair<std::string, std::string> perform_update(std::string_view version, const ReleaseFeed& feed,
                                                   const InstallOptions& options) {
  // This must precede the building of the tag: a parsed version holds only digits, ASCII letters,
  // ".", "-" and "+", so it cannot add a path segment or a query to the request address.
  if (!parse_semantic_version(version)) fail(fmt::format("{:?} is not a release version", std::string(version)));
  if (!acceptable_address(feed.api_url)) {
    throw AppError::other(fmt::format("Update configuration error: the release feed {} is not https", feed.api_url));
  }
  const std::string tag = fmt::format("v{}", version);
  say(options, fmt::format("Checking target-arch... {}\n", kTarget));
  say(options, fmt::format("Checking current version... v{}\n", feed.current_version));
  say(options, fmt::format("Looking for tag: {}\n", tag));

  // The lock lives until the function returns, which covers the download and the replacement. It
  // stays empty when the caller already holds it, as background_update_task does. An empty result
  // from acquire means that another installer has it, while an exception means that taking it
  // failed.
  std::optional<InstallLock> lock;
  if (!options.lock_held) {
    try {
      lock = InstallLock::acquire(feed.lock_file, options.wait_for_lock);
    } catch (const AppError& error) {
      fail(error.message());
    }
    if (!lock) fail("another update is being installed");
  }
  // Found once the lock is held: another installer may have replaced the program meanwhile.
  fs::path executable;
  try {
    executable = options.executable.empty() ? running_executable() : options.executable;
  } catch (const AppError& error) {
    throw AppError::other(fmt::format("Update configuration error: {}", error.message()));
  }
  // Nothing is fetched for an executable that could not be replaced.
  try {
    check_replaceable(executable);
  } catch (const AppError& error) {
    fail(error.message());
  }

  const HttpTransport feed_transport(
      HttpTransportOptions{.user_agent = user_agent(feed), .timeout = feed.feed_timeout});
  HttpResponse answer;
  try {
    answer = feed_get(feed_transport, fmt::format("{}/tags/{}", releases_path(feed), tag), kMaxFeedBytes);
  } catch (const AppError& error) {
    fail(error.message());
  }
  if (answer.status < 200 || answer.status > 299)
    fail(fmt::format("release {} not found (HTTP {})", tag, answer.status));
  auto release = json::read_bytes<types::api::GitHubReleaseAssets>(answer.body);
  if (!release) fail(fmt::format("the release {} cannot be read: {}", tag, release.error().to_string()));
  // The caller is told that `version` was installed, so a release with another tag must not go
  // further.
  if (release->tag_name != tag) fail(fmt::format("the feed answered release {} for {}", release->tag_name, tag));

  const types::api::GitHubAsset* archive_asset = find_archive(*release);
  if (!archive_asset) fail(fmt::format("release {} has no archive for {}", tag, kTarget));
  const types::api::GitHubAsset* checksum_asset = find_asset(*release, archive_asset->name + ".sha256");
  if (!checksum_asset) fail(fmt::format("release {} has no checksum file for {}", tag, archive_asset->name));
  const types::api::GitHubAsset* signature_asset = nullptr;
  // A configured key makes the signature mandatory: a release without one is refused, not
  // installed on its checksum alone. Without a key, signature_asset stays null and the signature
  // steps below are skipped.
  if (!feed.public_key.empty()) {
    signature_asset = find_asset(*release, archive_asset->name + ".sha256.sig");
    if (!signature_asset) fail(fmt::format("release {} has no signature for {}", tag, checksum_asset->name));
  }

  say(options, fmt::format("\n{} release status:\n", kBinaryName));
  // The feed's texts reach a terminal or the log without control characters.
  say(options, fmt::format("  * Current exe: {}\n", output::without_control_characters(executable.string())));
  say(options, fmt::format("  * New exe release: {}\n", tag));
  say(options, fmt::format("  * New exe download url: {}\n",
                           output::without_control_characters(archive_asset->browser_download_url)));
  say(options, "\nThe new release will be downloaded/extracted and the existing binary will be replaced.\n");

  // Downloads have their own overall time limit, while connecting keeps the feed's shorter-lived
  // setting; the idle limit goes with each request instead.
  const HttpTransport downloads(HttpTransportOptions{
      .user_agent = user_agent(feed), .timeout = feed.download_timeout, .connect_timeout = feed.feed_timeout});
  say(options, "Downloading...\n");
  const auto idle = feed.download_idle_timeout;
  // The small files come first, so a missing checksum or signature ends the update before the
  // large archive is fetched.
  const std::string checksum_file = download(downloads, *checksum_asset, kMaxChecksumBytes, idle);
  std::optional<std::string> signature_file;
  if (signature_asset) signature_file = download(downloads, *signature_asset, kMaxSignatureBytes, idle);
  const std::string archive = download(downloads, *archive_asset, kMaxArchiveBytes, idle);
  say(options, fmt::format("  {} bytes received\n", archive.size()));

  say(options, "Verifying checksum... ");
  if (auto mismatch = checksum_mismatch(archive, archive_asset->name, checksum_file)) fail(*mismatch);
  say(options, "Done\n");
  // The signature covers the checksum file, not the archive, so it vouches for the archive only
  // together with the digest comparison above; both must pass before unpacking. The checksum text
  // has to be passed exactly as downloaded, because a changed line ending would already invalidate
  // the signature.
  if (signature_file) {
    say(options, "Verifying signature... ");
    if (auto mismatch = signature_mismatch(checksum_file, *signature_file, feed.public_key)) fail(*mismatch);
    say(options, "Done\n");
  }

  say(options, "Extracting archive... ");
  std::string binary;
  try {
    binary = extract_executable(archive, kBinaryName);
  } catch (const AppError& error) {
    fail(error.message());
  }
  say(options, "Done\n");
  say(options, "Replacing binary file... ");
  try {
    install_executable(executable, binary);
  } catch (const AppError& error) {
    fail(error.message());
  }
  say(options, "Done\n");

  // The cached answer was made for the replaced version, so it is dropped and the next check asks
  // the feed. An error here is ignored because the installation has already succeeded.
  std::error_code ignored;
  fs::remove(feed.cache_file, ignored);
  return {feed.current_version, std::string(version)};
}

// The notice goes to stderr, which keeps it out of a command's redirected output, and it is
// written as one string because the background thread may print it while the command is writing.
void print_updated_notice(std::string_view version) {
  const output::Style bold_green{.color = output::Color::Green, .bold = true};
  const std::string text = fmt::format("\n{} Updated to {} (restart to use new version)\n\n",
                                       output::paint("\u2713", bold_green), output::paint(version, bold_green));
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
}

// Both streams must be terminals, so scripts and pipes start no check. With no cache at all, a
// check is due.
bool background_check_due(bool stdin_is_terminal, bool stdout_is_terminal, const std::optional<UpdateCache>& cache,
                          std::uint64_t now_unix) {
  if (!stdin_is_terminal || !stdout_is_terminal) return false;
  return !cache || !types::api::update_cache_is_fresh(*cache, now_unix);
}

void spawn_background_check() {
  try {
    ReleaseFeed feed = ReleaseFeed::configured();
    if (!background_check_due(::isatty(STDIN_FILENO) == 1, ::isatty(STDOUT_FILENO) == 1,
                              load_update_cache(feed.cache_file), feed.now_unix())) {
      return;
    }
    // The thread owns a moved copy of the feed, since this function returns while it runs. Nothing
    // joins it, so the process may end in the middle of a check.
    std::thread([feed = std::move(feed)] { background_update_task(feed); }).detach();
  } catch (...) {
    // The check is a courtesy: nothing about it may stop the command.
    output::debug_log("UPDATE", "background update check not started");
  }
}

// Does not wait. A lock held elsewhere and an error in taking it both give an empty result, and
// only the error is logged here.
std::optional<InstallLock> try_install_lock(const ReleaseFeed& feed) {
  try {
    return InstallLock::acquire(feed.lock_file, false);
  } catch (const AppError& error) {
    output::debug_log("UPDATE", "update lock not taken: {}", error.message());
    return std::nullopt;
  }
}

namespace {

// The installation's progress as debug-log lines: the background task shows nothing while the
// user's command writes to the terminal. A line cut short by a failure is logged by flush().
class ProgressLog {
 public:
  std::function<void(std::string_view)> sink() const {
    // The sink shares ownership of the buffer, so copies of it add to the same text and remain
    // valid without the ProgressLog. Pieces are kept until a newline arrives: "Extracting
    // archive... " followed by "Done\n" becomes one log line.
    return [pending = pending_](std::string_view piece) {
      *pending += piece;
      for (std::size_t end = pending->find('\n'); end != std::string::npos; end = pending->find('\n')) {
        // The view points into the buffer, so the line must be logged before the erase. A piece
        // that starts with a newline yields an empty line, which log_line drops.
        log_line(std::string_view(*pending).substr(0, end));
        pending->erase(0, end + 1);
      }
    };
  }
  void flush() const {
    log_line(*pending_);
    pending_->clear();
  }

 private:
  static void log_line(std::string_view line) {
    if (!line.empty()) output::debug_log("UPDATE", line);
  }
  std::shared_ptr<std::string> pending_ = std::make_shared<std::string>();
};

}  // namespace

void background_update_task(const ReleaseFeed& feed, const fs::path& executable) {
  // This runs on a detached thread, where an exception that escapes would terminate the whole
  // process, so the handlers at the end catch everything.
  try {
    // Held from the check to the end: another installer, or a `vantrel update` waiting for its
    // user's answer, keeps this task from checking and installing at all.
    const std::optional<InstallLock> lock = try_install_lock(feed);
    if (!lock) {
      output::debug_log("UPDATE", "another installer is at work; the background update gives way");
      return;
    }
    // Not forced, so the cache is read again now that the lock is held: if another process has
    // checked since spawn_background_check looked, its record is used and the feed is not asked
    // twice.
    const std::optional<AvailableUpdate> update = check_for_update(false, feed);
    if (!update || !update->update_available) return;
    // A release that no key vouches for is installed only when the user asks for it (`update`,
    // or the offer of `code`); the check above has recorded it for them.
    if (feed.public_key.empty()) {
      output::debug_log("UPDATE", "release {} found; no release key is configured, so it is not installed unasked",
                        output::without_control_characters(update->latest_version));
      return;
    }
    const ProgressLog progress;
    try {
      // `lock_held` is set because this function holds the lock already; otherwise perform_update
      // would try to take it a second time.
      const auto installed =
          perform_update(update->latest_version, feed,
                         InstallOptions{.executable = executable, .status = progress.sink(), .lock_held = true});
      print_updated_notice(installed.second);
    } catch (...) {
      // Logs the unfinished step, such as "Verifying checksum... ", ahead of the reason that the
      // outer handler writes.
      progress.flush();
      throw;
    }
  } catch (const AppError& error) {
    output::debug_log("UPDATE", "background update ended without installing: {}",
                      output::without_control_characters(error.message()));
  } catch (...) {
    output::debug_log("UPDATE", "background update ended without installing");
  }
}

}  // namespace vantrel::services::update_service
