// Whether pid files and registry entries still name their process.

#include "runtime/process_liveness.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

namespace vantrel::runtime {
namespace {

std::uint32_t own_pid() {
  return static_cast<std::uint32_t>(::getpid());
}

// The pid of a child that has exited and been reaped: no process has it (until the kernel hands
// it out again, which takes a full turn of the pid space).
std::uint32_t reaped_child_pid() {
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return static_cast<std::uint32_t>(child);
}

TEST(ProcessLiveness, ProbesOnlyRealProcessIds) {
  EXPECT_TRUE(process_exists(own_pid()));
  EXPECT_TRUE(process_exists(1));  // another user's process (or ours as root) counts as alive
  EXPECT_FALSE(process_exists(reaped_child_pid()));
  // These would address a process group or every process if passed to the probe as they are.
  EXPECT_FALSE(process_exists(0));
  EXPECT_FALSE(process_exists(0xFFFFFFFFu));
  EXPECT_FALSE(process_exists(0x80000000u));
}

TEST(ProcessLiveness, ReadsStartTicksAndExecutable) {
  auto ticks = process_start_ticks(own_pid());
  ASSERT_TRUE(ticks);
  EXPECT_GT(*ticks, 0u);
  EXPECT_EQ(process_executable(own_pid()), std::filesystem::canonical("/proc/self/exe").string());
  EXPECT_FALSE(process_start_ticks(reaped_child_pid()));
  EXPECT_FALSE(process_executable(reaped_child_pid()));
}

TEST(ProcessLiveness, PidFileTable) {
  std::uint64_t ticks = process_start_ticks(own_pid()).value();
  std::string exe = process_executable(own_pid()).value();
  auto pid_file = [](std::uint32_t pid, std::uint64_t start_ticks, std::string exe_canonical) {
    types::api::PidFile file;
    file.pid = pid;
    file.start_ticks = start_ticks;
    file.exe_canonical = std::move(exe_canonical);
    return file;
  };
  EXPECT_TRUE(pid_file_names_live_sidecar(pid_file(own_pid(), 0, "")));  // an older file: the pid alone
  EXPECT_TRUE(pid_file_names_live_sidecar(pid_file(own_pid(), ticks, exe)));
  EXPECT_TRUE(pid_file_names_live_sidecar(pid_file(own_pid(), ticks, "")));
  EXPECT_FALSE(pid_file_names_live_sidecar(pid_file(own_pid(), ticks + 1, exe)));  // pid reused
  EXPECT_FALSE(pid_file_names_live_sidecar(pid_file(own_pid(), 0, "/no/such/program")));
  EXPECT_FALSE(pid_file_names_live_sidecar(pid_file(reaped_child_pid(), 0, "")));
}

TEST(ProcessLiveness, RegistryEntryTable) {
  std::uint64_t ticks = process_start_ticks(own_pid()).value();
  std::string exe = process_executable(own_pid()).value();
  auto entry = [](std::uint32_t pid, std::uint64_t start_ticks, std::string exe_canonical) {
    types::api::RegistryEntry registered;
    registered.key = "k";
    registered.pid = pid;
    registered.start_ticks = start_ticks;
    registered.exe_canonical = std::move(exe_canonical);
    return registered;
  };
  EXPECT_TRUE(registry_entry_is_live(entry(own_pid(), ticks, exe)));
  EXPECT_TRUE(registry_entry_is_live(entry(own_pid(), ticks, "")));
  EXPECT_FALSE(registry_entry_is_live(entry(own_pid(), 0, "")));  // no start time: never live
  EXPECT_FALSE(registry_entry_is_live(entry(own_pid(), ticks - 1, exe)));
  EXPECT_FALSE(registry_entry_is_live(entry(own_pid(), ticks, "/no/such/program")));
  EXPECT_FALSE(registry_entry_is_live(entry(reaped_child_pid(), ticks, "")));
}

}  // namespace
}  // namespace vantrel::runtime
