// Several processes share one vault: a reader must wait for a writer's exclusive lock and
// then see the new tokens, and no reader may ever observe a partly written file.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "services/sign_in/auth_manager.hpp"
#include "services/vault/vault_record.hpp"
#include "vault_test_support.hpp"

namespace vantrel::services {
namespace {

constexpr int kChildSaves = 30;

// Runs `body` in a forked child that exits with 0 when it returns and 1 when it throws.
pid_t fork_child(const std::function<void()>& body) {
  pid_t pid = ::fork();
  if (pid == 0) {
    int status = 0;
    try {
      body();
    } catch (...) {
      status = 1;
    }
    ::_exit(status);
  }
  return pid;
}

int wait_for(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class VaultConcurrency : public ::testing::Test {
 protected:
  vantrel::testing::TempHome home;
  vault_test::Recorder recorder;
  AuthManager auth{ApiClient::create(), recorder.hooks()};
};

TEST_F(VaultConcurrency, AReaderWaitsForAnotherProcessesWriteAndSeesTheNewTokens) {
  auth.save_tokens({.access_token = "old-access", .refresh_token = "old-refresh"});

  int lock_held[2];
  ASSERT_EQ(::pipe(lock_held), 0);
  pid_t child = fork_child([&] {
    ::close(lock_held[0]);
    AuthManager writer(ApiClient::create());
    VaultLock lock = AuthManager::acquire_write_lock(writer.lock_path());
    if (::write(lock_held[1], "x", 1) != 1) throw std::runtime_error("pipe");
    // Hold the lock long enough that the parent's reader is certainly waiting on it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    LoadedVault vault = writer.load_vault();
    vault.record.set("access_token", "new-access", vault.keys);
    vault.record.set("refresh_token", "new-refresh", vault.keys);
    writer.save_vault(vault.record);
  });
  ::close(lock_held[1]);
  char signal = 0;
  ASSERT_EQ(::read(lock_held[0], &signal, 1), 1);
  ::close(lock_held[0]);

  // The child holds the exclusive lock now and has not written yet.
  EXPECT_EQ(auth.get_access_token(), "new-access");
  EXPECT_EQ(auth.get_refresh_token(), "new-refresh");
  EXPECT_EQ(wait_for(child), 0);
}

TEST_F(VaultConcurrency, TwoManagersInOneProcessExcludeEachOther) {
  auth.save_tokens({.access_token = "a1"});
  std::atomic<bool> read_done{false};
  std::optional<std::string> read;
  std::thread reader;
  {
    VaultLock writer_lock = AuthManager::acquire_write_lock(auth.lock_path());
    reader = std::thread([&] {
      AuthManager other(ApiClient::create(), recorder.hooks());
      read = other.get_access_token();
      read_done = true;
    });
    // Without the exclusion the read would finish at once; with it, nothing can finish it.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(read_done);
  }
  reader.join();
  EXPECT_EQ(read, "a1");
}

TEST_F(VaultConcurrency, ReadersNeverSeeATornVaultWhileAnotherProcessSaves) {
  auth.save_tokens({.access_token = "access-0", .refresh_token = "refresh-0"});

  pid_t child = fork_child([&] {
    AuthManager writer(ApiClient::create());
    for (int i = 1; i <= kChildSaves; ++i) {
      writer.save_tokens(
          {.access_token = "access-" + std::to_string(i), .refresh_token = "refresh-" + std::to_string(i)});
    }
  });

  // Lock-free snapshots of the file must always be a whole vault: files are only renamed in.
  std::atomic<bool> child_done{false};
  std::atomic<int> torn_snapshots{0};
  std::thread snapshotter([&] {
    while (!child_done) {
      try {
        VaultRecord::parse(vault_test::read_file(auth.vault_path()));
      } catch (...) {
        ++torn_snapshots;
      }
    }
  });

  int reads = 0;
  int absent = 0;
  std::string last_seen;
  while (true) {
    bool finished = ::waitpid(child, nullptr, WNOHANG) == child;
    std::optional<std::string> token = auth.get_access_token();
    std::optional<std::string> refresh = auth.get_refresh_token();
    ++reads;
    if (!token || !refresh) {
      ++absent;
    } else {
      EXPECT_EQ(token->rfind("access-", 0), 0u);
      last_seen = *token;
    }
    if (finished) break;
  }
  child_done = true;
  snapshotter.join();

  EXPECT_EQ(absent, 0) << "of " << reads << " reads";
  EXPECT_EQ(torn_snapshots, 0);
  EXPECT_EQ(last_seen, "access-" + std::to_string(kChildSaves));
  EXPECT_TRUE(recorder.sleeps.empty()) << "a reader had to retry a load";
}

}  // namespace
}  // namespace vantrel::services
