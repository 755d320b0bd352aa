// Self-update against a fake release feed: versions, the check and its cache, and an
// installation that puts only verified code in place and never leaves the old executable broken.

#include "services/update/update_service.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "errors/app_error.hpp"
#include "services/update/executable_install.hpp"
#include "services/update/semver.hpp"
#include "support/captured_debug_log.hpp"
#include "support/fake_release_feed.hpp"
#include "support/fake_service.hpp"
#include "support/files.hpp"
#include "support/temp_env.hpp"

namespace vantrel::services::update_service {
namespace {

namespace fs = std::filesystem;
using testing::FakeRelease;
using testing::ReleaseSigningKey;
using types::api::UpdateCache;

// The feed's clock starts here, so a cache age is an offset from it. The expected cache files
// below spell out 1700000000, so a change here has to be made there too.
constexpr std::uint64_t kNow = 1'700'000'000;
constexpr std::string_view kOldExe = "#!/bin/sh\necho old\n";
// As long as kOldExe to the byte, so only the content tells which of the two is in place; a
// comparison of file sizes would not.
constexpr std::string_view kNewExe = "#!/bin/sh\necho new\n";

TEST(SemanticVersions, ParseAndOrder) {
  // In order: a part too few, a part too many, a leading v, a leading zero, an empty pre-release,
  // a numeric pre-release part with a leading zero, empty build data, a part that is no number,
  // and nothing at all.
  for (std::string_view bad : {"0.3", "0.3.0.1", "v0.3.0", "01.2.3", "1.2.3-", "1.2.3-01", "1.2.3+", "1.2.x", ""}) {
    EXPECT_FALSE(parse_semantic_version(bad)) << bad;
  }
  // Each is newer than the one before it.
  const std::vector<std::string_view> ascending{"0.2.3-rc.1",    "0.2.3",         "0.3.0-alpha", "0.3.0-alpha.1",
                                                "0.3.0-beta.2",  "0.3.0-beta.11", "0.3.0-rc.1",  "0.3.0",
                                                "0.3.0+build.1", "0.3.0+build.2", "0.10.0",      "1.0.0"};
  // Neighbours are compared both ways, so a tie fails as surely as a wrong order. Numbers compare
  // as numbers: beta.2 comes before beta.11, and 0.3.0 before 0.10.0. Build data counts here,
  // although semantic versioning leaves it out of precedence: 0.3.0+build.1 is newer than 0.3.0.
  for (std::size_t i = 1; i < ascending.size(); ++i) {
    EXPECT_TRUE(is_newer_version(ascending[i], ascending[i - 1])) << ascending[i] << " > " << ascending[i - 1];
    EXPECT_FALSE(is_newer_version(ascending[i - 1], ascending[i])) << ascending[i - 1] << " !> " << ascending[i];
  }
  EXPECT_FALSE(is_newer_version("0.2.3", "0.2.3"));
  // Text that does not parse is not newer than anything: the v makes this one of the bad versions
  // above, and the answer is false rather than an error.
  EXPECT_FALSE(is_newer_version("v0.3.0", "0.2.3"));
}

// Each test gets its own directories, service and old executable. The tests steer the code through
// feed, exe and now, which are read at the time of the call, so a change between two calls takes
// effect on the second.
class SelfUpdate : public ::testing::Test {
 protected:
  SelfUpdate() {
    // now_unix reads the member through this, so a test moves time by changing now. public_key is
    // not set here; a test that wants signatures required sets it to the base64 form of its key.
    feed = ReleaseFeed{.api_url = fake.url(),
                       .site_url = "https://releases.example",
                       .owner = "acme",
                       .repository = "tool",
                       .current_version = "0.2.3",
                       .cache_file = home.path() / "cache" / "update_check.json",
                       .lock_file = home.path() / "cache" / "update.lock",
                       .feed_timeout = std::chrono::milliseconds(2000),
                       .now_unix = [this] { return now; }};
    exe = install_dir.path() / "vantrel";
    testing::write_file(exe, kOldExe);
    // The mode an installation has to carry over to the new file; the test of a signed release
    // checks for 0755 afterwards.
    fs::permissions(exe, fs::perms(0755));
  }

  void write_cache(std::uint64_t last_check, std::optional<std::string> version, bool available) {
    // Written straight to the file the check reads, without asking the feed. An absent version is
    // stored as null.
    save_update_cache(feed.cache_file, UpdateCache{last_check, std::move(version), available});
  }

  // The entry must be named vantrel: an archive without that name is refused even when its
  // checksum and signature match.
  std::string new_archive() { return testing::make_tar_gz({{"vantrel", std::string(kNewExe)}}); }

  // The installation's outcome: empty for success, else the error's text.
  std::string install(std::string version = "0.3.0", bool wait = true) {
    // An AppError becomes text that a test can search; any other exception passes through and
    // fails the test. The executable and the feed are taken from the members as they stand at this
    // moment.
    try {
      perform_update(
          version, feed,
          InstallOptions{
              .executable = exe, .status = [this](std::string_view line) { status += line; }, .wait_for_lock = wait});
      return "";
    } catch (const AppError& error) {
      return error.message();
    }
  }

  std::vector<std::string> install_dir_names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(install_dir.path())) names.push_back(entry.path().filename());
    // Directory iteration has no defined order, so the names are sorted before they are compared.
    // Tests use the list to see that no temporary file stays beside the executable.
    std::sort(names.begin(), names.end());
    return names;
  }

  testing::TempDir home;
  testing::TempDir install_dir;
  testing::FakeService fake;
  ReleaseFeed feed;
  fs::path exe;
  std::uint64_t now = kNow;
  // Progress text is appended and not cleared between calls, so after two installations in one
  // test it holds the lines of both.
  std::string status;
};

TEST_F(SelfUpdate, FreshCacheAnswersWithoutTheFeed) {
  // 3600 seconds is the oldest age that still counts as fresh; the 3601 further down is the first
  // stale one.
  write_cache(kNow - 3600, "0.3.0", true);
  const auto update = check_for_update(false, feed);
  ASSERT_TRUE(update);
  // The cache keeps a version but no address, so the release page is put together from site_url,
  // owner, repository and the version with its v restored.
  EXPECT_EQ(*update,
            (AvailableUpdate{"0.2.3", "0.3.0", "https://releases.example/acme/tool/releases/tag/v0.3.0", true}));

  // The stored flag counts by itself: 0.3.0 is newer than 0.2.3, yet with the flag false nothing
  // is offered. The next case is the reverse, where the flag is true but the version is not newer
  // than the running one.
  write_cache(kNow - 3600, "0.3.0", false);
  EXPECT_FALSE(check_for_update(false, feed));
  write_cache(kNow + 500, "0.2.3", true);  // in the future: fresh; names the running version
  EXPECT_FALSE(check_for_update(false, feed));
  EXPECT_EQ(fake.requests().size(), 0u);

  // One second older, and the feed is asked; its answer replaces the cache.
  write_cache(kNow - 3601, "0.3.0", true);
  // The archive can be empty because a check reads the release list and downloads nothing.
  testing::serve_release(fake, "acme", "tool", {FakeRelease::of("0.2.3", "")});
  EXPECT_FALSE(check_for_update(false, feed));
  ASSERT_EQ(fake.count("GET", "/repos/acme/tool/releases"), 1u);
  EXPECT_EQ(fake.requests()[0].header("Accept"), "application/vnd.github.v3+json");
  EXPECT_EQ(fake.requests()[0].header("User-Agent"), "vantrel-cli/0.2.3");
  // The whole file is compared, so the order of the keys and the absence of spaces matter too.
  // With nothing newer the version is null, and the 0.3.0 of the old cache is gone.
  EXPECT_EQ(testing::read_file(feed.cache_file),
            R"({"last_check":1700000000,"latest_version":null,"update_available":false})");
}

TEST_F(SelfUpdate, TheFeedsFirstQualifyingReleaseDecides) {
  struct Case {
    std::vector<std::pair<std::string, std::pair<bool, bool>>> tags;  // tag, (prerelease, draft)
    std::optional<std::string> found;
  };
  // The first release that is neither draft nor pre-release and whose tag starts with v decides,
  // even if a newer one follows: v0.2.2 ends the search before v0.3.0. 0.4.0 lacks the v and is
  // passed over. vv0.3.0 has it, but the remaining v0.3.0 does not parse, so the search ends with
  // nothing. The flags count, not the version text: v0.3.0-beta.1 is offered because its flag is
  // false.
  const std::vector<Case> cases{
      {{{"v0.2.2", {false, false}}, {"v0.3.0", {false, false}}}, std::nullopt},
      {{{"0.4.0", {false, false}}, {"v0.3.0", {false, false}}}, "0.3.0"},
      {{{"vv0.3.0", {false, false}}, {"v0.3.0", {false, false}}}, std::nullopt},
      {{{"v0.5.0", {true, false}}, {"v0.4.0", {false, true}}, {"v0.3.0", {false, false}}}, "0.3.0"},
      {{{"v0.3.0-beta.1", {false, false}}}, "0.3.0-beta.1"},
      {{{"v0.2.3-rc.1", {false, false}}}, std::nullopt},
  };
  for (const Case& c : cases) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [tag, flags] : c.tags) {
      list.push_back({{"tag_name", tag},
                      {"html_url", "https://r/" + tag},
                      {"prerelease", flags.first},
                      {"draft", flags.second},
                      {"assets", nlohmann::json::array()}});
    }
    fake.on("GET", "/repos/acme/tool/releases").reply_json(200, list);
    // The true makes the check ask the feed despite a fresh cache. Without it, each case after the
    // first would be answered from what the case before it stored, since the clock stands still.
    const auto update = check_for_update(true, feed);
    EXPECT_EQ(update ? std::optional(update->latest_version) : std::nullopt, c.found) << list.dump();
    const auto cache = load_update_cache(feed.cache_file);
    ASSERT_TRUE(cache);
    EXPECT_EQ(cache->latest_version, c.found);
    EXPECT_EQ(cache->update_available, c.found.has_value());
  }
}

TEST_F(SelfUpdate, FailedChecksAreRememberedAsNoUpdate) {
  fake.on("GET", "/repos/acme/tool/releases").reply(404, R"({"message":"Not Found"})");
  try {
    // The check both throws and writes the cache. The record keeps a failing feed from being asked
    // again until it is over an hour old.
    check_for_update(true, feed);
    FAIL() << "no error";
  } catch (const AppError& error) {
    EXPECT_EQ(error.message(), "API error (404): Failed to check for updates");
  }
  EXPECT_EQ(testing::read_file(feed.cache_file),
            R"({"last_check":1700000000,"latest_version":null,"update_available":false})");

  // A feed that never answers is given up after the time limit, and remembered the same way.
  now += 7200;
  // The delay is a hundred times the 300 ms limit set next, so the limit ends the wait and not a
  // late answer.
  fake.on("GET", "/repos/acme/tool/releases").reply(200, "[]").delay(std::chrono::seconds(30));
  feed.feed_timeout = std::chrono::milliseconds(300);
  // The inner try looks at the kind of error and throws it on, so that EXPECT_THROW still sees it.
  EXPECT_THROW(
      {
        try {
          check_for_update(true, feed);
        } catch (const AppError& error) {
          EXPECT_TRUE(error.is(AppError::Kind::Network)) << error.message();
          throw;
        }
      },
      AppError);
  // The clock was moved by 7200 seconds so that this record differs from the one the 404 left; an
  // unchanged file would still say kNow.
  EXPECT_EQ(load_update_cache(feed.cache_file)->last_check, kNow + 7200);

  // Neither is an answer that is not a release list.
  fake.on("GET", "/repos/acme/tool/releases").reply(200, R"([{"tag_name":"v9.0.0"}])");
  // The entry has a tag and none of the other fields of a release, so the answer is refused as a
  // whole, although v9.0.0 would be newer.
  EXPECT_THROW(check_for_update(true, feed), AppError);
}

TEST_F(SelfUpdate, InstallsAVerifiedSignedRelease) {
  const ReleaseSigningKey key = ReleaseSigningKey::generate();
  feed.public_key = key.public_key_base64();
  testing::serve_release(fake, "acme", "tool", {FakeRelease::of("0.3.0", new_archive(), &key)});
  // This check writes the cache, so its absence after the installation is the installation's
  // doing.
  ASSERT_TRUE(check_for_update(true, feed));
  ASSERT_TRUE(fs::exists(feed.cache_file));

  EXPECT_EQ(install(), "");
  EXPECT_EQ(testing::read_file(exe), kNewExe);
  EXPECT_EQ(testing::file_mode(exe), 0755u);
  EXPECT_FALSE(fs::exists(feed.cache_file));
  EXPECT_EQ(install_dir_names(), std::vector<std::string>{"vantrel"});
  EXPECT_NE(status.find("Looking for tag: v0.3.0\n"), std::string::npos) << status;
  // The order matters: checksum and signature are both done before the archive is opened, and the
  // executable is replaced last, so a failure at an earlier step leaves the old file as it was.
  EXPECT_NE(status.find("Verifying checksum... Done\nVerifying signature... Done\nExtracting archive... Done\n"
                        "Replacing binary file... Done\n"),
            std::string::npos)
      << status;
}

TEST_F(SelfUpdate, RefusesEverythingItCannotVerify) {
  const ReleaseSigningKey key = ReleaseSigningKey::generate();
  // A valid key pair, but not the one the feed is configured with, so its signatures are well
  // formed and still must not match.
  const ReleaseSigningKey stranger = ReleaseSigningKey::generate();
  const std::string archive = new_archive();
  const std::string name = "vantrel-0.3.0-x86_64-unknown-linux-gnu.tar.gz";
  // tamper changes a release that is complete until then, and reason is a part of the expected
  // message. Checking the reason shows that the intended step refused it and not an earlier one.
  struct Case {
    std::string what;
    std::function<void(FakeRelease&)> tamper;
    std::string reason;
    bool signed_feed = true;
  };
  const std::vector<Case> cases{
      {"archive with bytes added", [](FakeRelease& r) { r.archive += "x"; }, "checksum of " + name + " does not match"},
      {"truncated archive", [](FakeRelease& r) { r.archive.resize(r.archive.size() / 2); },
       "checksum of " + name + " does not match"},
      {"checksum file of another name",
       [&](FakeRelease& r) {
         // The checksum itself is right and the new file is signed again, so the name in it is the
         // one thing left to object to.
         r.checksum_file = testing::checksum_line(r.archive, "vantrel-0.3.0-aarch64-apple-darwin.tar.gz");
         r.signature_file = key.sign_base64(*r.checksum_file);
       },
       "the checksum file does not name " + name},
      {"no checksum file", [](FakeRelease& r) { r.checksum_file.reset(); }, "has no checksum file"},
      {"signed by another key", [&](FakeRelease& r) { r.signature_file = stranger.sign_base64(*r.checksum_file); },
       "signature of the checksum file does not match"},
      {"checksum changed after signing",
       [&](FakeRelease& r) {
         // Archive and checksum are changed together, so the checksum step passes. The signature
         // still belongs to the earlier checksum file and is what fails.
         r.archive += "x";
         r.checksum_file = testing::checksum_line(r.archive, r.archive_name);
       },
       "signature of the checksum file does not match"},
      {"no signature", [](FakeRelease& r) { r.signature_file.reset(); }, "has no signature"},
      {"archive without the executable",
       [&](FakeRelease& r) {
         // Checksum and signature are both renewed, so this case gets through verification and
         // fails when the archive is extracted.
         r.archive = testing::make_tar_gz({{"README", "hello"}});
         r.checksum_file = testing::checksum_line(r.archive, r.archive_name);
         r.signature_file = key.sign_base64(*r.checksum_file);
       },
       "the archive holds no vantrel executable"},
      {"unsigned release, checksum only, still checked", [](FakeRelease& r) { r.archive += "x"; }, "does not match",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // An empty key means that no signature is required; the checksum is then the one thing
    // verified.
    feed.public_key = c.signed_feed ? key.public_key_base64() : "";
    FakeRelease release = FakeRelease::of("0.3.0", archive, c.signed_feed ? &key : nullptr);
    c.tamper(release);
    testing::serve_release(fake, "acme", "tool", {release});
    // Put back for each case, so that the check below shows a failed installation leaves the cache
    // alone, whereas a successful one removes it.
    write_cache(kNow, "0.3.0", true);
    const std::string outcome = install();
    EXPECT_TRUE(outcome.starts_with("Update failed: ")) << outcome;
    EXPECT_NE(outcome.find(c.reason), std::string::npos) << outcome;
    EXPECT_EQ(testing::read_file(exe), kOldExe);
    EXPECT_TRUE(fs::exists(feed.cache_file));
    EXPECT_EQ(install_dir_names(), std::vector<std::string>{"vantrel"});
  }
}

TEST_F(SelfUpdate, DownloadsOnlyFromTheReleaseOverHttpsOrLoopback) {
  const std::string archive = new_archive();
  FakeRelease release = FakeRelease::of("0.3.0", archive);
  testing::serve_release(fake, "acme", "tool", {release});
  const std::string path = "/repos/acme/tool/releases/tags/v0.3.0";
  // Answers for the tag with a chosen archive address. The checksum file keeps its good address
  // throughout, so a refusal can be traced to the archive's.
  auto assets_at = [&](const std::string& url) {
    return nlohmann::json{
        {"tag_name", "v0.3.0"},
        {"assets",
         {{{"name", release.archive_name}, {"browser_download_url", url}},
          {{"name", release.archive_name + ".sha256"},
           {"browser_download_url", fake.url() + "/downloads/v0.3.0/" + release.archive_name + ".sha256"}}}}};
  };
  // Plain http to another host is refused before any request is made to it.
  fake.on("GET", path).reply_json(200, assets_at("http://downloads.example.invalid/vantrel.tar.gz"));
  EXPECT_NE(install().find("not https"), std::string::npos);
  // The host is what follows the @; the loopback address before it is a user name and must not
  // count as the destination.
  fake.on("GET", path).reply_json(200, assets_at("http://127.0.0.1@downloads.example.invalid/vantrel.tar.gz"));
  EXPECT_NE(install().find("not https"), std::string::npos);
  // A redirect is checked like the address it replaces: plain http to another host, or an address
  // with credentials, is refused before any request is made to it.
  fake.on("GET", "/downloads/moved").reply(302, "").header("Location", "http://elsewhere.example.invalid/x");
  // The first address is on loopback and allowed, so the refusal comes from the redirect's target,
  // which the message names.
  fake.on("GET", path).reply_json(200, assets_at(fake.url() + "/downloads/moved"));
  EXPECT_NE(install().find("from http://elsewhere.example.invalid/x: not https"), std::string::npos);
  fake.on("GET", "/downloads/moved").reply(302, "").header("Location", "https://u:p@elsewhere.example.invalid/x");
  // The scheme is https here, and the credentials alone cause the refusal; the message is the same
  // one as for plain http.
  EXPECT_NE(install().find("not https"), std::string::npos);
  // A redirect loop ends.
  fake.on("GET", "/downloads/moved").reply(302, "").header("Location", "/downloads/moved");
  // Each hop leads back to the same allowed address, so no check of the address stops it, and a
  // limit on the number of redirects has to.
  EXPECT_NE(install().find("redirected too many times"), std::string::npos);
  EXPECT_EQ(testing::read_file(exe), kOldExe);
  // The feed itself must be https or loopback too.
  feed.api_url = "http://releases.example.invalid";
  // A bad feed address is reported as a configuration error, not with the "Update failed" of a
  // release that was refused.
  EXPECT_NE(install().find("Update configuration error: the release feed"), std::string::npos);
  EXPECT_EQ(testing::read_file(exe), kOldExe);
  // The tag the feed answers with must be the one asked for.
  feed.api_url = fake.url();
  fake.on("GET", path).reply_json(200, nlohmann::json{{"tag_name", "v0.2.0"}, {"assets", nlohmann::json::array()}});
  // The answer lists no assets either, but the complaint is about the tag, so the tag is compared
  // first.
  EXPECT_NE(install().find("answered release v0.2.0 for v0.3.0"), std::string::npos);
  EXPECT_EQ(testing::read_file(exe), kOldExe);
  // A redirect to an allowed address is followed, as release hosts answer downloads, and what
  // arrives is still the verified archive.
  fake.on("GET", "/downloads/moved")
      .reply(302, "")
      .header("Location", fake.url() + "/downloads/v0.3.0/" + release.archive_name);
  fake.on("GET", path).reply_json(200, assets_at(fake.url() + "/downloads/moved"));
  EXPECT_EQ(install(), "");
  EXPECT_EQ(testing::read_file(exe), kNewExe);
}

TEST_F(SelfUpdate, ALinkToTheExecutableStaysALink) {
  testing::serve_release(fake, "acme", "tool", {FakeRelease::of("0.3.0", new_archive())});
  const fs::path link = home.path() / "bin" / "vantrel";
  fs::create_directories(link.parent_path());
  fs::create_symlink(exe, link);
  // Kept before exe is pointed at the link, because install() works on exe and the real file is
  // needed for the checks afterwards.
  const fs::path target = exe;
  exe = link;
  EXPECT_EQ(install(), "");
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), target);
  EXPECT_EQ(testing::read_file(target), kNewExe);
}

TEST_F(SelfUpdate, OneInstallerAtATime) {
  testing::serve_release(fake, "acme", "tool", {FakeRelease::of("0.3.0", new_archive())});
  {
    // The false means not to wait. A second attempt while this one is held comes back empty, even
    // within the same process.
    auto held = InstallLock::acquire(feed.lock_file, false);
    ASSERT_TRUE(held);
    EXPECT_FALSE(InstallLock::acquire(feed.lock_file, false));
    // Waiting is switched off because the lock is held by this same thread: a call that waited for
    // it would keep the test from reaching the end of the block.
    EXPECT_NE(install("0.3.0", /*wait=*/false).find("another update is being installed"), std::string::npos);
    EXPECT_EQ(testing::read_file(exe), kOldExe);
    // The lock is taken before the feed is asked, so an installer that is turned away makes no
    // request for the release.
    EXPECT_EQ(fake.count("GET", "/repos/acme/tool/releases/tags/v0.3.0"), 0u);
  }
  // Leaving the block released the lock, so an attempt that does not wait succeeds now.
  EXPECT_EQ(install("0.3.0", /*wait=*/false), "");
  EXPECT_EQ(testing::read_file(exe), kNewExe);
}

// The background task gives way to any installer holding the lock (`vantrel update` holds it while
// its question waits): it neither asks the feed nor installs. With the lock free it installs.
TEST_F(SelfUpdate, TheBackgroundTaskGivesWayToAHeldLock) {
  const ReleaseSigningKey key = ReleaseSigningKey::generate();
  feed.public_key = key.public_key_base64();
  testing::serve_release(fake, "acme", "tool", {FakeRelease::of("0.3.0", new_archive(), &key)});
  write_cache(kNow - 7200, "0.3.0", true);  // stale: the task would ask the feed
  {
    auto held = InstallLock::acquire(feed.lock_file, false);
    ASSERT_TRUE(held);
    background_update_task(feed, exe);
    EXPECT_EQ(testing::read_file(exe), kOldExe);
    EXPECT_EQ(fake.requests().size(), 0u);
  }
  write_cache(kNow, "0.3.0", true);  // fresh: answered without the feed
  background_update_task(feed, exe);
  EXPECT_EQ(testing::read_file(exe), kNewExe);
  // It held the lock throughout and let it go at the end.
  EXPECT_TRUE(InstallLock::acquire(feed.lock_file, false));
}

// In the background nothing reaches the terminal: the progress, up to a failure, is in the debug
// log, without the control characters a feed may put in its texts. Without a release key a newer
// release is only recorded, never installed unasked.
TEST_F(SelfUpdate, TheBackgroundTaskIsSilentAndInstallsOnlySignedReleases) {
  const ReleaseSigningKey key = ReleaseSigningKey::generate();
  feed.public_key = key.public_key_base64();
  FakeRelease release = FakeRelease::of("0.3.0", new_archive(), &key);
  // Changed after the checksum and signature were made, so the release is signed but its archive
  // no longer matches.
  release.archive += "tampered";
  testing::serve_release(fake, "acme", "tool", {release});
  testing::CapturedDebugLog log;
  // Runs the task once with both output streams captured and returns its log lines joined by
  // newlines. It expects the old executable to survive, so it suits runs that must not install.
  auto run_silently = [&] {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    background_update_task(feed, exe);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(testing::read_file(exe), kOldExe);
    std::string logged;
    for (const std::string& line : log.lines("UPDATE")) logged += line + "\n";
    return logged;
  };
  std::string logged = run_silently();
  EXPECT_NE(logged.find("Looking for tag: v0.3.0\n"), std::string::npos) << logged;
  // The checksum step has no Done: the failure came in the middle of it, and the unfinished line
  // is logged before the reason.
  EXPECT_NE(logged.find("Verifying checksum... \nbackground update ended without installing: Update failed: the "
                        "checksum of"),
            std::string::npos)
      << logged;

  // An address with an escape sequence that would retitle a terminal is logged without it.
  const std::string tag_path = "/repos/acme/tool/releases/tags/v0.3.0";
  const std::string downloads = fake.url() + "/downloads/v0.3.0/" + release.archive_name;
  fake.on("GET", tag_path)
      .reply_json(
          200,
          {{"tag_name", "v0.3.0"},
           {"assets",
            {{{"name", release.archive_name}, {"browser_download_url", downloads + "?\x1b]0;owned\x07"}},
             {{"name", release.archive_name + ".sha256"}, {"browser_download_url", downloads + ".sha256"}},
             {{"name", release.archive_name + ".sha256.sig"}, {"browser_download_url", downloads + ".sha256.sig"}}}}});
  logged = run_silently();
  // Only the control characters are dropped. The printable rest of the sequence, ]0;owned, stays
  // in the logged address.
  EXPECT_NE(logged.find("  * New exe download url: " + downloads + "?]0;owned\n"), std::string::npos) << logged;
  EXPECT_EQ(logged.find('\x1b'), std::string::npos) << logged;
  EXPECT_EQ(logged.find('\x07'), std::string::npos) << logged;

  // No key: the release is recorded for the user to install, and nothing is fetched.
  testing::serve_release(fake, "acme", "tool", {FakeRelease::of("0.3.0", new_archive())});
  // The runs above asked for this tag too; without clearing them the count of zero below could not
  // hold.
  fake.clear_requests();
  feed.public_key.clear();
  // With the record of the earlier runs gone, the task has to ask the feed, and the 0.3.0 found in
  // the cache afterwards is what this run stored.
  std::filesystem::remove(feed.cache_file);
  background_update_task(feed, exe);
  EXPECT_EQ(testing::read_file(exe), kOldExe);
  EXPECT_EQ(fake.count("GET", tag_path), 0u);
  EXPECT_EQ(load_update_cache(feed.cache_file)->latest_version, "0.3.0");
}

// Nothing is fetched for an executable that cannot be replaced; a download that stops sending
// fails after the idle limit, not the total one, while a slow start within the limit is fine.
TEST_F(SelfUpdate, RefusedBeforeDownloadingAndStalledDownloadsEnd) {
  // One archive throughout: gzip stamps the time, so two made a second apart differ.
  const std::string archive = new_archive();
  testing::serve_release(fake, "acme", "tool", {FakeRelease::of("0.3.0", archive)});
  const std::string archive_path = "/downloads/v0.3.0/vantrel-0.3.0-x86_64-unknown-linux-gnu.tar.gz";
  // A directory stands where the executable should be. It exists and its parent can be written, so
  // it is refused for not being a file.
  const fs::path directory = install_dir.path() / "vantrel-dir";
  fs::create_directory(directory);
  const fs::path saved = exe;
  exe = directory;
  EXPECT_NE(install().find("Update failed: cannot replace " + directory.string() + ": not a file"), std::string::npos);
  EXPECT_EQ(fake.requests().size(), 0u);
  exe = saved;

  feed.download_timeout = std::chrono::milliseconds(60000);
  // The stalled answer comes after 30 seconds: too late for the 1.5 second idle limit but well
  // within the total of 60. Ending in under 10 seconds therefore shows that the idle limit was the
  // one that applied.
  feed.download_idle_timeout = std::chrono::milliseconds(1500);
  fake.on("GET", archive_path).reply(200, archive).delay(std::chrono::milliseconds(30000));
  const auto started = std::chrono::steady_clock::now();
  const std::string stalled = install();
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_NE(stalled.find("no data for 1500 ms"), std::string::npos) << stalled;
  EXPECT_LT(took, std::chrono::seconds(10));
  EXPECT_EQ(testing::read_file(exe), kOldExe);

  // 700 ms of silence is under the limit of 1500, so the same download now goes through.
  fake.on("GET", archive_path).reply(200, archive).delay(std::chrono::milliseconds(700));
  EXPECT_EQ(install(), "");
  EXPECT_EQ(testing::read_file(exe), kNewExe);
}

// A directory the installing user cannot write: the failure is reported, nothing is left behind.
TEST(ExecutableInstall, AnUnwritableDirectoryKeepsTheOldExecutable) {
  // No server threads run in this process while it forks.
  testing::TempDir install_dir;
  const fs::path exe = install_dir.path() / "vantrel";
  testing::write_file(exe, kOldExe);
  // The child may run as another user, who must be able to pass through the parent directory to
  // reach the executable.
  fs::permissions(install_dir.path().parent_path(), fs::perms(0755), fs::perm_options::add);
  fs::permissions(install_dir.path(), fs::perms(0755));
  // The user and permission changes are made in a child so that the test process keeps its own
  // rights. The child reports by exit code and leaves with _exit, which runs no destructors, so it
  // does not delete the directory the parent still has to inspect.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // 0 means both calls refused with the expected text. 1 is an installation that succeeded and 2
    // one that failed with another message; 3 is a failure to give up root; 4 and 5 are the same
    // two outcomes for the check beforehand. A later code replaces an earlier one.
    int status = 0;
    // Permission bits do not stop root, so root has to change user. The group goes first, because
    // after setuid the right to change it is lost. Any other user owns the directory and can
    // simply take away its write permission.
    if (::geteuid() == 0) {
      // As root, become a user who does not own the directory.
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    } else {
      fs::permissions(install_dir.path(), fs::perms(0555));
    }
    try {
      // Seen before anything is fetched, and again when the file is put in place.
      check_replaceable(exe);
      status = 4;
    } catch (const AppError& error) {
      if (std::string(error.message()).find("cannot replace") == std::string::npos) status = 5;
    }
    try {
      install_executable(exe, kNewExe);
      status = 1;
    } catch (const AppError& error) {
      if (std::string(error.message()).find("cannot replace") == std::string::npos) status = 2;
    }
    ::_exit(status);
  }
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Gives the owner back the right to write, without which the temporary directory's content could
  // not be removed. It comes before the checks on the status, which may end the test early.
  fs::permissions(install_dir.path(), fs::perms(0755));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(testing::read_file(exe), kOldExe);
  // One entry, the executable itself: the failed attempt left no partly written file beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(install_dir.path()), fs::directory_iterator()), 1);
}

TEST(BackgroundCheck, RunsOnlyOnATerminalWithAStaleOrMissingCache) {
  // The same limit as in the check itself: 3600 seconds is fresh and 3601 is stale.
  const UpdateCache fresh{kNow - 3600, std::nullopt, false};
  const UpdateCache stale{kNow - 3601, std::nullopt, false};
  struct Case {
    bool in, out;
    std::optional<UpdateCache> cache;
    bool due;
  };
  // The last two rows would be due by their cache, missing in one and stale in the other, and are
  // turned down because input or output is not a terminal.
  for (const Case& c : std::vector<Case>{{true, true, std::nullopt, true},
                                         {true, true, stale, true},
                                         {true, true, fresh, false},
                                         {false, true, std::nullopt, false},
                                         {true, false, stale, false}}) {
    EXPECT_EQ(background_check_due(c.in, c.out, c.cache, kNow), c.due) << c.in << c.out << c.cache.has_value();
  }
}

}  // namespace
}  // namespace vantrel::services::update_service
