// `update --check` and `update` over a fake release feed.

#include <gtest/gtest.h>

#include <filesystem>

#include "commands/update/update.hpp"
#include "errors/app_error.hpp"
#include "support/fake_release_feed.hpp"
#include "support/files.hpp"
#include "support/temp_env.hpp"

namespace vantrel::commands::update {
namespace {

namespace fs = std::filesystem;
namespace updates = services::update_service;

// Gives each test its own temporary directory, fake service, recording terminal and an executable
// that holds "old". The release archives carry "new", so reading that file back tells whether an
// installation took place.
class UpdateCommand : public ::testing::Test {
 protected:
  // The clock is fixed so that the cache file's last_check can be compared exactly. The cache and
  // the lock share the directory "cache" under the temporary one, which matters to the test that
  // blocks that path.
  UpdateCommand() {
    feed = updates::ReleaseFeed{.api_url = fake.url(),
                                .site_url = "https://releases.example",
                                .owner = "acme",
                                .repository = "tool",
                                .current_version = "0.2.3",
                                .cache_file = dir.path() / "cache" / "update_check.json",
                                .lock_file = dir.path() / "cache" / "update.lock",
                                .now_unix = [] { return std::uint64_t{1'700'000'000}; }};
    exe = dir.path() / "bin" / "vantrel";
    testing::write_file(exe, "old");
  }

  // Runs the command with its status lines discarded. The result is true after an installation and
  // also after a declined question, and false when the installation fails; a failed check throws
  // instead.
  bool install(bool yes) {
    return install_update(yes, terminal, feed, {.executable = exe, .status = [](std::string_view) {}});
  }

  testing::TempDir dir;
  testing::FakeService fake;
  updates::ReleaseFeed feed;
  fs::path exe;
  output::RecordingTerminal terminal;
};

TEST_F(UpdateCommand, CheckReportsAndInstallsNothing) {
  testing::serve_release(fake, "acme", "tool",
                         {testing::FakeRelease::of("0.3.0", testing::make_tar_gz({{"vantrel", "new"}}))});
  check_updates(terminal, feed);
  const std::string& out = terminal.written;
  EXPECT_NE(out.find("From 0.2.3 \u2192 0.3.0\n\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Release : " + fake.url() + "/acme/tool/releases/tag/v0.3.0\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Run `vantrel update` to install\n\n"), std::string::npos) << out;
  EXPECT_TRUE(out.ends_with("  Done\n\n")) << out;
  // The whole file is compared as text, so key order and spacing count as well as the values;
  // 1700000000 comes from the fixture's clock.
  EXPECT_EQ(testing::read_file(feed.cache_file),
            R"({"last_check":1700000000,"latest_version":"0.3.0","update_available":true})");
  EXPECT_EQ(testing::read_file(exe), "old");
}

TEST_F(UpdateCommand, NoAnswerIsNoAndAFailedInstallIsReported) {
  testing::FakeRelease release = testing::FakeRelease::of("0.3.0", testing::make_tar_gz({{"vantrel", "new"}}));
  // The release already has its checksum when these bytes are added, so the archive served no
  // longer matches it and the installation must fail on verification.
  release.archive += "tampered";
  testing::serve_release(fake, "acme", "tool", {release});

  // Declining is not a failure, so the result is true although nothing was installed.
  EXPECT_TRUE(install(false));  // no terminal to ask on
  EXPECT_TRUE(terminal.written.ends_with("Update cancelled\n")) << terminal.written;
  // This is the lookup by tag that belongs to the installation, so a count of zero shows the
  // command stopped after its check.
  EXPECT_EQ(fake.count("GET", "/repos/acme/tool/releases/tags/v0.3.0"), 0u);

  // Without this the searches below could match text left by the cancelled run.
  terminal.written.clear();
  EXPECT_FALSE(install(true));
  const std::string& out = terminal.written;
  // The newline keeps this from matching the longer "Update failed: the checksum of" line, so both
  // the bare heading and the reason must appear.
  EXPECT_NE(out.find("Update failed\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Update failed: the checksum of"), std::string::npos) << out;
  EXPECT_NE(out.find("Manual download : " + fake.url() + "/acme/tool/releases/tag/v0.3.0\n"), std::string::npos) << out;
  EXPECT_EQ(testing::read_file(exe), "old");
}

TEST_F(UpdateCommand, InstallsTheVersionItsCheckFoundEvenWithoutACache) {
  testing::serve_release(fake, "acme", "tool",
                         {testing::FakeRelease::of("0.3.0", testing::make_tar_gz({{"vantrel", "new"}}))});
  // The cache cannot be written: a directory stands where its directory should be created.
  testing::write_file(dir.path() / "cache", "not a directory");
  // The lock's usual place lies under the same blocked path. Moving it to a directory that can
  // still be created leaves the cache write as the only thing to fail.
  feed.lock_file = dir.path() / "lock" / "update.lock";
  EXPECT_TRUE(install(true));
  EXPECT_NE(terminal.written.find("Update complete\n"), std::string::npos) << terminal.written;
  EXPECT_NE(terminal.written.find("Version : 0.2.3 \u2192 0.3.0\n"), std::string::npos) << terminal.written;
  EXPECT_EQ(testing::read_file(exe), "new");
}

// A terminal whose question runs `during` before it gives the recorded answer.
class QuestionHook final : public output::Terminal {
 public:
  // Keeps a reference to the inner terminal, which must outlive this object; output and answers
  // end up in that recorder, where the test reads them.
  QuestionHook(output::RecordingTerminal& inner, std::function<void()> during)
      : inner_(inner), during_(std::move(during)) {}
  std::error_code out(std::string_view text) override { return inner_.out(text); }
  std::error_code err(std::string_view text) override { return inner_.err(text); }
  // This and the next method are fixed at true instead of being forwarded, so the command finds a
  // terminal it can ask on and does not take silence for "no".
  bool stdin_is_terminal() const override { return true; }
  bool stdout_is_terminal() const override { return true; }
  output::OutputMode mode() const override { return inner_.mode(); }
  std::optional<bool> confirm(std::string_view question, bool default_yes) override {
    // Runs inside the command's own call to confirm, so the hook has returned before the answer is
    // given and the overlap needs no timing or sleeping.
    during_();
    return inner_.confirm(question, default_yes);
  }
  std::optional<std::size_t> choose(std::string_view q, const std::vector<std::string>& items) override {
    return inner_.choose(q, items);
  }
  std::optional<std::string> ask_text(std::string_view q, std::optional<std::string_view> d) override {
    return inner_.ask_text(q, d);
  }
  bool open_browser(std::string_view address) override { return inner_.open_browser(address); }

 private:
  output::RecordingTerminal& inner_;
  std::function<void()> during_;
};

// While the question waits, a background installer (started elsewhere with the cache it found)
// gives way: the user's "no" leaves the executable as it was and no archive is fetched.
TEST_F(UpdateCommand, NoBackgroundInstallWhileTheQuestionWaits) {
  testing::serve_release(fake, "acme", "tool",
                         {testing::FakeRelease::of("0.3.0", testing::make_tar_gz({{"vantrel", "new"}}))});
  // The "yes" pass expects one request for this exact path, which also proves the spelling;
  // otherwise the zero expected after "no" could come from a mistyped name.
  const std::string archive_path = "/downloads/v0.3.0/vantrel-0.3.0-x86_64-unknown-linux-gnu.tar.gz";
  // The order matters because the executable is not reset between passes: "no" must find and leave
  // "old", and only then may "yes" turn it into "new".
  for (const bool answer : {false, true}) {
    SCOPED_TRACE(answer);
    // Requests are counted per pass, so those of the previous one are dropped first.
    fake.clear_requests();
    terminal.answers = {answer};
    QuestionHook asking(terminal, [&] { updates::background_update_task(feed, exe); });
    EXPECT_TRUE(install_update(false, asking, feed, {.executable = exe}));
    EXPECT_EQ(terminal.questions.back(), "Install update?");
    // Only the foreground's own installation, after a "yes", fetches the archive.
    EXPECT_EQ(fake.count("GET", archive_path), answer ? 1u : 0u);
    EXPECT_EQ(testing::read_file(exe), answer ? "new" : "old");
  }
}

// The feed's texts (release page, download address) reach the terminal without control
// characters, in the check, the installation's progress and its failure.
TEST_F(UpdateCommand, FeedTextsShowNoEscapeSequences) {
  // One sequence that sets the window title, ended by a bell, then one that clears the screen.
  // Dropping only the bytes 0x1b and 0x07 leaves "]0;owned[2J", the text expected below.
  const std::string retitle = "\x1b]0;owned\x07\x1b[2J";
  const std::string archive_name = "vantrel-0.3.0-x86_64-unknown-linux-gnu.tar.gz";
  fake.on("GET", "/repos/acme/tool/releases")
      .reply_json(200, nlohmann::json::array({{{"tag_name", "v0.3.0"},
                                               {"html_url", "https://r/v0.3.0" + retitle},
                                               {"prerelease", false},
                                               {"draft", false},
                                               {"assets", nlohmann::json::array()}}}));
  // Both download addresses carry the sequences and no reply is set up for either, so the
  // installation gets as far as naming the address and then fails.
  fake.on("GET", "/repos/acme/tool/releases/tags/v0.3.0")
      .reply_json(200,
                  {{"tag_name", "v0.3.0"},
                   {"assets",
                    {{{"name", archive_name}, {"browser_download_url", fake.url() + "/a" + retitle}},
                     {{"name", archive_name + ".sha256"}, {"browser_download_url", fake.url() + "/s" + retitle}}}}});
  check_updates(terminal, feed);
  // The status lines are sent to the same terminal, so the progress text is examined together with
  // the command's own output.
  EXPECT_FALSE(install_update(true, terminal, feed,
                              {.executable = exe, .status = [this](std::string_view line) { terminal.out(line); }}));
  const std::string shown = terminal.written + terminal.errors;
  // Finding the printable remainder proves the addresses were shown at all; without it the two
  // searches for control bytes would also pass on missing output.
  EXPECT_NE(shown.find("https://r/v0.3.0]0;owned[2J"), std::string::npos) << shown;
  EXPECT_NE(shown.find("New exe download url: " + fake.url() + "/a]0;owned[2J"), std::string::npos) << shown;
  EXPECT_EQ(shown.find('\x1b'), std::string::npos) << shown;
  EXPECT_EQ(shown.find('\x07'), std::string::npos) << shown;
  EXPECT_EQ(testing::read_file(exe), "old");
}

// An installation without a release key says that only the checksum vouched for it.
TEST_F(UpdateCommand, AChecksumOnlyInstallationSaysSo) {
  const std::string note = "Verified by its checksum only";
  const testing::ReleaseSigningKey key = testing::ReleaseSigningKey::generate();
  for (const bool signed_release : {false, true}) {
    SCOPED_TRACE(signed_release);
    // Key and signature change together: the signed pass gives the feed the public half of the key
    // that signs the release.
    feed.public_key = signed_release ? key.public_key_base64() : "";
    testing::serve_release(fake, "acme", "tool",
                           {testing::FakeRelease::of("0.3.0", testing::make_tar_gz({{"vantrel", "new"}}),
                                                     signed_release ? &key : nullptr)});
    testing::write_file(exe, "old");
    // The unsigned pass comes first and prints the note, which would still be found in the signed
    // pass if the text were kept.
    terminal.written.clear();
    EXPECT_TRUE(install(true));
    EXPECT_NE(terminal.written.find("Update complete\n"), std::string::npos) << terminal.written;
    // Compares two truths, so the note must be present in the unsigned pass and absent in the
    // signed one.
    EXPECT_EQ(terminal.written.find(note) != std::string::npos, !signed_release) << terminal.written;
  }
}

TEST_F(UpdateCommand, AFailedCheckIsTheCommandsError) {
  fake.on("GET", "/repos/acme/tool/releases").reply(503, "");
  EXPECT_THROW(check_updates(terminal, feed), AppError);
  EXPECT_THROW(install(true), AppError);
  // The text is not cleared between the two calls, so this ending belongs to the installation's
  // run: the error leaves as an exception and nothing is printed after the opening line.
  EXPECT_TRUE(terminal.written.ends_with("Checking for updates...\n")) << terminal.written;
}

}  // namespace
}  // namespace vantrel::commands::update
