/*
 * Exercises the encrypted token store: a vault file, its key file and a lock file in the config
 * directory of a temporary home. Tests save through one AuthManager, alter the files behind its
 * back, then check what the readers and the next save make of it. A recorder supplies the clock
 * and keeps the log lines and sleeps, so retry waits can be checked and a test can repair a file
 * in the middle of one. A reader answers a bad state either with an empty result or with a storage
 * error, and much of the code pins down which.
 */
#include "services/sign_in/auth_manager.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "errors/app_error.hpp"
#include "services/vault/vault_record.hpp"
#include "vault_test_support.hpp"

namespace vantrel::services {
namespace {

using vault_test::file_mode;
using vault_test::read_file;
using vault_test::write_file;

// Expected after the prefix "Failed to load vault: " when the key file doesn't fit the vault.
const std::string kDecryptionText =
    "There was an error decrypting the secrets store. Check the password or key file and verify the store has "
    "not been tampered with.";

class AuthManagerTest : public ::testing::Test {
 protected:
  // Each call builds a new manager on the same client and recorder, so log lines from all managers
  // of a test end up in one list.
  AuthManager manager() { return AuthManager(api, recorder.hooks()); }

  // Loads through a new manager, so the result comes from the files and not from anything another
  // manager holds.
  LoadedVault load() { return manager().load_vault(); }

  // Returns detail(), the text without the "Storage error: " prefix that the log lines carry. An
  // exception of another type isn't caught and fails the test, and so does an operation that
  // doesn't throw.
  std::string storage_error_of(const std::function<void()>& operation) {
    try {
      operation();
    } catch (const AppError& error) {
      EXPECT_EQ(error.kind(), AppError::Kind::Storage);
      return error.detail();
    }
    ADD_FAILURE() << "no error";
    return "";
  }

  // Signed out means that all four readers give an empty result without throwing. Files with wrong
  // permissions don't count as that: there the readers raise an error.
  void expect_signed_out(const AuthManager& auth) {
    EXPECT_EQ(auth.get_access_token(), std::nullopt);
    EXPECT_EQ(auth.get_refresh_token(), std::nullopt);
    EXPECT_EQ(auth.get_user_email(), std::nullopt);
    EXPECT_EQ(auth.token_expires_at(), std::nullopt);
  }

  // Members are built in this order, so the temporary home is in place before the client is
  // created, and it outlives the client.
  vantrel::testing::TempHome home;
  vault_test::Recorder recorder;
  // Shared with every manager of the test. Saving sets the client's token and clearing removes it,
  // which tests check on this object.
  std::shared_ptr<ApiClient> api = ApiClient::create();
};

TEST_F(AuthManagerTest, FileNamesCarryTheDeploymentSuffix) {
  struct Case {
    const char* url;
    const char* suffix;
  };
  for (const Case& c :
       {Case{"http://localhost:8080", "-dev"}, Case{"http://127.0.0.1:43121", "-dev"},
        Case{"https://localhost.staging.example", "-dev"}, Case{"https://staging.vantrel.dev", "-staging"},
        Case{"https://api.vantrel.dev/staging-path", "-staging"},
        Case{"https://api.vantrel.dev?env=staging", "-staging"}, Case{"https://Staging.vantrel.dev", ""},
        Case{"https://api.vantrel.dev", ""}}) {
    EXPECT_EQ(deployment_suffix(c.url), c.suffix) << c.url;
  }
  home.set_env("VANTREL_API_URL", "http://127.0.0.1:9000");
  AuthManager auth = manager();
  EXPECT_EQ(auth.vault_path(), vault_test::config_dir_of(home) / "auth-dev.vault");
  EXPECT_EQ(auth.key_path(), vault_test::config_dir_of(home) / ".auth-dev.key");
  EXPECT_EQ(auth.lock_path(), vault_test::config_dir_of(home) / "auth-dev.lock");
  EXPECT_EQ(auth.api(), api);
  // Building a manager and asking for its paths creates nothing on disk.
  EXPECT_FALSE(std::filesystem::exists(vault_test::config_dir_of(home)));
}

TEST_F(AuthManagerTest, FirstSaveCreatesPrivateFilesAndSetsTheClientToken) {
  AuthManager auth = manager();
  auth.save_tokens(
      {.access_token = "access-1", .refresh_token = "refresh-1", .expires_at = 1'800'000'000, .user_email = "u@x.io"});

  EXPECT_EQ(file_mode(vault_test::config_dir_of(home)), 0700u);
  EXPECT_TRUE(std::filesystem::exists(auth.lock_path()));
  // Masks out the owner's bits: the lock file must give group and others nothing, whatever the
  // owner may do.
  EXPECT_EQ(file_mode(auth.lock_path()) & 077, 0u);
  EXPECT_EQ(std::filesystem::file_size(auth.key_path()), 99u);
  EXPECT_EQ(file_mode(auth.key_path()), 0600u);
  EXPECT_EQ(file_mode(auth.vault_path()), 0600u);
  // No temporary file may remain beside the vault or the key once a save has finished.
  EXPECT_FALSE(std::filesystem::exists(auth.vault_path().string() + ".tmp"));
  EXPECT_FALSE(std::filesystem::exists(auth.key_path().string() + ".tmp"));

  std::string vault_text = read_file(auth.vault_path());
  std::size_t access = vault_text.find("\"access_token\"");
  std::size_t expires = vault_text.find("\"expires_at\"");
  std::size_t refresh = vault_text.find("\"refresh_token\"");
  std::size_t email = vault_text.find("\"user_email\"");
  // find() gives npos, the largest value, for a missing name. A rising chain whose last link isn't
  // npos therefore proves that all four names are present as well as in this order.
  EXPECT_TRUE(access < expires && expires < refresh && refresh < email && email != std::string::npos) << vault_text;
  // "-" is outside the Base64 alphabet, so only a plaintext copy could contain these.
  for (const char* secret : {"access-1", "refresh-1", "u@x.io"}) {
    EXPECT_EQ(vault_text.find(secret), std::string::npos) << secret << " stored in the clear";
  }

  EXPECT_EQ(auth.get_access_token(), "access-1");
  EXPECT_EQ(auth.get_refresh_token(), "refresh-1");
  EXPECT_EQ(auth.get_user_email(), "u@x.io");
  EXPECT_EQ(auth.token_expires_at(), 1'800'000'000);
  // The save also hands the new token to the client, so requests use it without a reload.
  EXPECT_EQ(api->token(), "access-1");
  // Written because this save brought a refresh token. A save without one logs nothing.
  EXPECT_EQ(recorder.log_lines, std::vector<std::string>{"[VAULT] refresh token verified after write"});
}

TEST_F(AuthManagerTest, LaterSavesKeepWhatTheyDoNotReplace) {
  AuthManager auth = manager();
  // A negative expiry is stored as given and not taken for "unset".
  auth.save_tokens({.access_token = "a1", .refresh_token = "r1", .expires_at = -5, .user_email = "u@x.io"});
  EXPECT_EQ(auth.token_expires_at(), -5);
  recorder.log_lines.clear();

  // Only the access token is given. Refresh token and email keep their stored values, but the
  // expiry is replaced: without one in the call it becomes the recorder's now plus 3600 seconds.
  auth.save_tokens({.access_token = "a2"});
  EXPECT_EQ(auth.get_access_token(), "a2");
  EXPECT_EQ(auth.get_refresh_token(), "r1");
  EXPECT_EQ(auth.get_user_email(), "u@x.io");
  EXPECT_EQ(auth.token_expires_at(), recorder.now + 3600);
  EXPECT_TRUE(recorder.log_lines.empty()) << "no verification without a refresh token";
}

TEST_F(AuthManagerTest, UnknownEntriesSurviveASave) {
  AuthManager auth = manager();
  auth.save_tokens({.access_token = "a1"});
  {
    // Load, change and save run under one lock, so no other writer that takes it can slip in
    // between. The block ends before the next save_tokens(), which needs this lock itself.
    VaultLock lock = AuthManager::acquire_write_lock(auth.lock_path());
    LoadedVault vault = auth.load_vault();
    // Entries are encrypted one by one, so setting a value needs the keys that came with the
    // loaded vault.
    vault.record.set("other_program_entry", "kept", vault.keys);
    auth.save_vault(vault.record);
  }
  auth.save_tokens({.access_token = "a2", .refresh_token = "r2"});
  LoadedVault vault = load();
  EXPECT_EQ(vault.record.get("other_program_entry", vault.keys), "kept");
  EXPECT_EQ(vault.record.get("access_token", vault.keys), "a2");
}

TEST_F(AuthManagerTest, KeyFilePermissionsMustBeOwnerOnly) {
  AuthManager auth = manager();
  auth.save_tokens({.access_token = "a1", .refresh_token = "r1"});

  // Read-only for the owner is accepted as well as 0600.
  std::filesystem::permissions(auth.key_path(), std::filesystem::perms(0400));
  EXPECT_EQ(auth.get_access_token(), "a1");

  // The check wants exactly 600 or 400. 0700 and 0200 are refused too, though they give group and
  // others nothing.
  for (unsigned mode : {0644u, 0640u, 0700u, 0200u}) {
    std::filesystem::permissions(auth.key_path(), std::filesystem::perms(mode));
    // {:o} prints octal without a leading zero, so 0644 appears as "644".
    std::string expected = fmt::format("Key file has insecure permissions {:o}, expected 600 or 400. Run: chmod 600 {}",
                                       mode, auth.key_path().string());
    EXPECT_EQ(storage_error_of([&] { auth.load_vault(); }), expected);
    // Reported to the user (and the debug log), not read as "signed out".
    recorder.log_lines.clear();
    EXPECT_EQ(storage_error_of([&] { auth.get_access_token(); }), expected) << std::oct << mode;
    EXPECT_EQ(recorder.log_lines, std::vector<std::string>{"[ERROR] [VAULT] " + expected});
    // The expiry reader raises the same error as the access token reader.
    EXPECT_EQ(storage_error_of([&] { auth.token_expires_at(); }), expected);
  }
}

TEST_F(AuthManagerTest, FifosAndDevicesAtTheVaultPathsAreReportedAtOnce) {
  AuthManager auth = manager();
  auth.save_tokens({.access_token = "a1", .refresh_token = "r1"});
  // Copies of both files, put back after each round so that the next one starts from a vault that
  // loads.
  const std::string vault_text = read_file(auth.vault_path());
  const std::string key_text = read_file(auth.key_path());
  for (const std::filesystem::path& path : {auth.vault_path(), auth.key_path(), auth.lock_path()}) {
    for (const bool fifo : {true, false}) {
      SCOPED_TRACE(path.filename().string() + (fifo ? " as a FIFO" : " as a link to /dev/zero"));
      std::filesystem::remove(path);
      if (fifo) {
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
      } else {
        std::filesystem::create_symlink("/dev/zero", path);
      }
      // A read that waited on the FIFO or read the device would never come back.
      const std::string refused = path == auth.lock_path() ? "Failed to open lock file: " : "Failed to load vault: ";
      EXPECT_EQ(storage_error_of([&] { auth.get_refresh_token(); }),
                refused + path.string() + " is not a regular file");
      std::filesystem::remove(path);
      // The lock file isn't put back. The final read still succeeds, so a missing lock file
      // doesn't stop a reader.
      write_file(auth.vault_path(), vault_text);
      write_file(auth.key_path(), key_text);
      // The key file was removed and written anew, so its mode must be set again or the permission
      // check would refuse it in the next round.
      std::filesystem::permissions(auth.key_path(), std::filesystem::perms(0600));
    }
  }
  EXPECT_EQ(auth.get_refresh_token(), "r1");
}

TEST_F(AuthManagerTest, AForeignKeyFileFailsWithTheDecryptionText) {
  AuthManager auth = manager();
  auth.save_tokens({.access_token = "a1"});
  // Replaces the key with a freshly generated, well-formed one that doesn't belong to this vault.
  // write_key_file() returns something that tests false on success.
  ASSERT_FALSE(VaultKeys::generate().write_key_file(auth.key_path()));
  EXPECT_EQ(storage_error_of([&] { auth.load_vault(); }), "Failed to load vault: " + kDecryptionText);
  // A vault that can't be decrypted reads as signed out, whereas wrong key file permissions raise
  // an error from this same reader.
  EXPECT_EQ(auth.get_access_token(), std::nullopt);
}

TEST_F(AuthManagerTest, BadKeyFileSizesFailWithTheInvalidKeyText) {
  AuthManager auth = manager();
  auth.save_tokens({.access_token = "a1"});
  // One byte either side of 32. Neither size is accepted or cut to fit.
  for (std::size_t size : {31u, 33u}) {
    write_file(auth.key_path(), std::string(size, 'k'));
    EXPECT_EQ(storage_error_of([&] { auth.load_vault(); }), "Failed to load vault: An invalid key file was supplied.");
  }
}

TEST_F(AuthManagerTest, OtherVersionsAreRefusedAndReadAsSignedOut) {
  AuthManager auth = manager();
  auth.save_tokens({.access_token = "a1", .refresh_token = "r1", .user_email = "u@x.io"});
  std::string text = read_file(auth.vault_path());
  // 12 is the length of the text "version": 3 with its quotes. If the vault were written in
  // another form, find() would give npos and replace() would throw.
  text.replace(text.find("\"version\": 3"), 12, "\"version\": 2");
  write_file(auth.vault_path(), text);
  EXPECT_EQ(storage_error_of([&] { auth.load_vault(); }),
            "Failed to load vault: An attempt was made to open a vault with an unsupported version.");
  // load_vault() reports the version as an error, but the four readers turn it into an empty
  // result.
  expect_signed_out(auth);
}

TEST_F(AuthManagerTest, ANullSentinelLoadsAndTheNextSaveWritesOne) {
  AuthManager auth = manager();
  auth.save_tokens({.access_token = "a1"});
  LoadedVault vault = load();
  // Saves a record whose sentinel is empty, which appears in the file as null. Such a vault must
  // still load, and the next save_tokens() fills the gap.
  vault.record.sentinel.reset();
  auth.save_vault(vault.record);
  ASSERT_NE(read_file(auth.vault_path()).find("\"sentinel\": null"), std::string::npos);

  EXPECT_EQ(auth.get_access_token(), "a1");
  auth.save_tokens({.access_token = "a2"});
  EXPECT_EQ(read_file(auth.vault_path()).find("\"sentinel\": null"), std::string::npos);
  // Parsing confirms that a sentinel is really there; the text search above would also pass if the
  // field were missing.
  EXPECT_TRUE(VaultRecord::parse(read_file(auth.vault_path())).sentinel);
}

TEST_F(AuthManagerTest, EnvironmentTokenShortCircuitsOnlyTheAccessToken) {
  home.set_env("VANTREL_TOKEN", "env-token");
  AuthManager auth = manager();
  // The environment token is returned before any file is looked at, so not even the config
  // directory appears.
  EXPECT_EQ(auth.get_access_token(), "env-token");
  EXPECT_FALSE(std::filesystem::exists(vault_test::config_dir_of(home))) << "the environment token touched the files";

  // The variable doesn't stop a save from reaching the vault. It hides the stored access token,
  // while the refresh token is still read from the file.
  auth.save_tokens({.access_token = "stored", .refresh_token = "r1"});
  EXPECT_EQ(auth.get_access_token(), "env-token");
  EXPECT_EQ(auth.get_refresh_token(), "r1");
}

TEST_F(AuthManagerTest, ExpiryTextMustBeASigned64BitDecimal) {
  AuthManager auth = manager();
  auth.save_tokens({.access_token = "a1"});
  struct Case {
    std::string text;
    std::optional<std::int64_t> expected;
  };
  // One leading sign is allowed, plus included, and the digits must fill the rest of the text.
  // 9223372036854775807 is the largest value that fits; one more overflows and gives an empty
  // result, not a clamped number. Spaces, trailing letters and a lone sign are refused as well.
  for (const Case& c : {Case{"+42", 42}, Case{"-7", -7}, Case{"9223372036854775807", INT64_MAX}, Case{"abc", {}},
                        Case{"9223372036854775808", {}}, Case{"+-5", {}}, Case{" 42", {}}, Case{"42s", {}},
                        Case{"+", {}}, Case{"", {}}}) {
    {
      // save_tokens() takes a number, so text like "42s" can only get in by setting the entry
      // directly. The lock is dropped at the end of the block, before the expiry is read.
      VaultLock lock = AuthManager::acquire_write_lock(auth.lock_path());
      LoadedVault vault = auth.load_vault();
      vault.record.set("expires_at", c.text, vault.keys);
      auth.save_vault(vault.record);
    }
    EXPECT_EQ(auth.token_expires_at(), c.expected) << c.text;
  }
}

TEST_F(AuthManagerTest, NoFilesMeansSignedOutWithoutLocking) {
  AuthManager auth = manager();
  expect_signed_out(auth);
  // With no files present the readers return before they lock, so asking for a token leaves no
  // lock file behind.
  EXPECT_FALSE(std::filesystem::exists(auth.lock_path()));
  EXPECT_TRUE(recorder.log_lines.empty());
}

TEST_F(AuthManagerTest, SaveRetriesAFailingLoadThenStartsAFreshVault) {
  AuthManager auth = manager();
  auth.save_tokens({.access_token = "a1", .refresh_token = "r1", .user_email = "u@x.io"});
  // A mode of 0644 makes every load fail until someone repairs it, and nothing in this test does.
  std::filesystem::permissions(auth.key_path(), std::filesystem::perms(0644));
  recorder.log_lines.clear();

  auth.save_tokens({.access_token = "a2"});

  // The log carries the full message with its "Storage error: " prefix, unlike the detail() text
  // that storage_error_of() returns.
  const std::string failure =
      fmt::format("Storage error: Key file has insecure permissions 644, expected 600 or 400. Run: chmod 600 {}",
                  auth.key_path().string());
  // The waits grow from 100 to 300 to 600 ms, one after each logged failure and a second in total,
  // before the save gives up on the old vault.
  EXPECT_EQ(recorder.sleeps,
            (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(100), std::chrono::milliseconds(300),
                                                    std::chrono::milliseconds(600)}));
  EXPECT_EQ(recorder.log_lines,
            (std::vector<std::string>{
                "[VAULT] load failed (attempt 1/3), retrying in 100ms: " + failure,
                "[VAULT] load failed (attempt 2/3), retrying in 300ms: " + failure,
                "[VAULT] load failed (attempt 3/3), retrying in 600ms: " + failure,
                "[ERROR] [VAULT] all load retries failed, reinitializing vault (tokens will be lost)",
            }));
  // Starting afresh writes a new key file with the right mode, so later loads work again. The old
  // refresh token and email are gone, because nothing could be carried over.
  EXPECT_EQ(file_mode(auth.key_path()), 0600u);
  EXPECT_EQ(auth.get_access_token(), "a2");
  EXPECT_EQ(auth.get_refresh_token(), std::nullopt);
  EXPECT_EQ(auth.get_user_email(), std::nullopt);
}

TEST_F(AuthManagerTest, SaveStopsRetryingOnceALoadSucceeds) {
  AuthManager auth = manager();
  auth.save_tokens({.access_token = "a1", .refresh_token = "r1"});
  std::filesystem::permissions(auth.key_path(), std::filesystem::perms(0644));
  int sleeps = 0;
  recorder.on_sleep = [&] {
    // Runs inside the sleep hook. The mode is repaired during the second wait, so the load that
    // follows it succeeds and the third wait never happens.
    if (++sleeps == 2) std::filesystem::permissions(auth.key_path(), std::filesystem::perms(0600));
  };
  recorder.log_lines.clear();

  auth.save_tokens({.access_token = "a2"});
  EXPECT_EQ(recorder.sleeps.size(), 2u);
  EXPECT_EQ(recorder.log_lines.back(), "[VAULT] load succeeded on retry 2");
  // The refresh token survives because the old vault was loaded after all and not replaced.
  EXPECT_EQ(auth.get_refresh_token(), "r1");
}

TEST_F(AuthManagerTest, RefreshTokenReaderRetriesOnceAndLogsEachStep) {
  AuthManager auth = manager();
  auth.save_tokens({.access_token = "a1", .refresh_token = "r1"});
  const std::string whole = read_file(auth.vault_path());
  // An unfinished JSON object, so every load fails while parsing.
  write_file(auth.vault_path(), "{");
  // The expected text is taken from a real failing load, so this test doesn't depend on the
  // parser's wording.
  const std::string failure = "Storage error: " + storage_error_of([&] { auth.load_vault(); });

  recorder.log_lines.clear();
  EXPECT_EQ(auth.get_refresh_token(), std::nullopt);
  // This reader waits once, for 200 ms, unlike a save with its three waits. After the second
  // failure it logs an error and returns empty instead of throwing.
  EXPECT_EQ(recorder.sleeps, std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(200)});
  EXPECT_EQ(recorder.log_lines, (std::vector<std::string>{
                                    "[VAULT] get_refresh_token: load failed, retrying in 200ms: " + failure,
                                    "[ERROR] [VAULT] get_refresh_token: retry also failed: " + failure,
                                }));

  recorder.log_lines.clear();
  // Puts the full vault back during the wait, so the retry finds it.
  recorder.on_sleep = [&] { write_file(auth.vault_path(), whole); };
  EXPECT_EQ(auth.get_refresh_token(), "r1");
  EXPECT_EQ(recorder.log_lines.back(), "[VAULT] get_refresh_token: retry succeeded");

  recorder.log_lines.clear();
  // The sleep hook is still set and would restore the old vault on a wait. The empty result and
  // the empty log show that the reader doesn't retry when the files are simply missing.
  auth.save_tokens({.access_token = "a2"});
  auth.clear_tokens();
  EXPECT_EQ(auth.get_refresh_token(), std::nullopt);
  EXPECT_TRUE(recorder.log_lines.empty()) << "missing files are silent";
}

TEST_F(AuthManagerTest, RefreshTokenReaderLogsAMissingEntry) {
  AuthManager auth = manager();
  auth.save_tokens({.access_token = "a1"});
  recorder.log_lines.clear();
  // The vault loads but has no such entry. That gives an empty result too, but with a log line,
  // while missing files give none.
  EXPECT_EQ(auth.get_refresh_token(), std::nullopt);
  EXPECT_EQ(recorder.log_lines, std::vector<std::string>{"[VAULT] get_refresh_token: no refresh token in vault"});
}

TEST_F(AuthManagerTest, ClearRemovesVaultAndKeyButKeepsTheLockFile) {
  AuthManager auth = manager();
  // Clearing before anything was saved still creates the directory and the lock file, the single
  // entry counted below.
  auth.clear_tokens();
  EXPECT_TRUE(std::filesystem::exists(auth.lock_path()));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(vault_test::config_dir_of(home)), {}), 1);

  auth.save_tokens({.access_token = "a1", .refresh_token = "r1", .user_email = "u@x.io"});
  auth.clear_tokens();
  EXPECT_FALSE(std::filesystem::exists(auth.vault_path()));
  EXPECT_FALSE(std::filesystem::exists(auth.key_path()));
  // The lock file must stay. If it were deleted and made again, two processes could each hold a
  // lock on a different file of the same name.
  EXPECT_TRUE(std::filesystem::exists(auth.lock_path()));
  EXPECT_EQ(api->token(), std::nullopt);
  expect_signed_out(auth);
}

TEST_F(AuthManagerTest, LockAndCreateFailuresAreStorageErrors) {
  AuthManager auth = manager();
  // Creates the parent alone, so that the path of the config directory itself can be taken by a
  // regular file.
  std::filesystem::create_directories(vault_test::config_dir_of(home).parent_path());
  write_file(vault_test::config_dir_of(home), "a file where the directory belongs");
  // Checks the start of the message only, since the reason that follows comes from the system.
  EXPECT_EQ(storage_error_of([&] {
              auth.save_tokens({.access_token = "a1"});
            }).rfind("Failed to create config directory: ", 0),
            0u);
  EXPECT_EQ(auth.get_access_token(), std::nullopt);  // the files cannot exist: absent, not an error
}

TEST_F(AuthManagerTest, ALockFileThatCannotBeOpenedIsAStorageError) {
  AuthManager auth = manager();
  // Makes a directory at the lock path, and the config directory on the way. The save gets past
  // creating its directory and fails when it opens the lock.
  std::filesystem::create_directories(auth.lock_path());
  EXPECT_EQ(storage_error_of([&] { auth.save_tokens({.access_token = "a1"}); }).rfind("Failed to open lock file: ", 0),
            0u);
}

}  // namespace
}  // namespace vantrel::services
