/*
 * Checks how instance keys are formed and how file paths follow from them. A key is a project hash
 * of sixteen hex digits, a dash and a random part of sixteen more. The tests pin the hash for
 * fixed inputs, then the accepted form of a key, the paths built from it, and which pid files a
 * directory listing returns. Those that open a new session set up a home and a working directory
 * of their own, because the paths and the hash depend on them.
 */
#include "services/instances/instance_paths.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "runtime_test_support.hpp"
#include "support/temp_env.hpp"

namespace vantrel::services {
namespace {

namespace fs = std::filesystem;
using runtime_testing::ScopedCwd;
using runtime_testing::write_text;
using vantrel::testing::TempDir;
using vantrel::testing::TempHome;

// Eight bytes print as sixteen hex digits. The literals are fixed so that a change in how the
// three parts enter the digest fails here.
TEST(ProjectHash, IsTheFirstEightDigestBytesOfOrgProjectAndDirectory) {
  EXPECT_EQ(project_hash("org_1", "proj_9", "/home/dev/app"), "6bd86a6bcf619bbe");
  EXPECT_EQ(project_hash("org_1", "default", "."), "80b115f0040dd765");
  EXPECT_EQ(project_hash("", "", ""), "71546855d6279ef7");
}

TEST(InstanceKey, AcceptsOnlyThirtyThreeLowerHexBytesWithTheDashAtSixteen) {
  struct Case {
    std::string stem;
    bool accepted;
  };
  const Case cases[] = {
      {"0123456789abcdef-0123456789abcdef", true},
      {"0123456789abcdef-0123456789abcde", false},    // 32 bytes
      {"0123456789abcdef-0123456789abcdef0", false},  // 34 bytes
      {"0123456789abcde-f0123456789abcdef", false},   // dash at 15
      {"0123456789abcdef00123456789abcdef", false},   // no dash
      {"0123456789abcdef-0123456789abcde-", false},   // a second dash
      {"0123456789ABCDEF-0123456789abcdef", false},   // upper-case digits
      {"0123456789abcdef-0123456789abcdeg", false},   // not hex
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_instance_key(c.stem), c.accepted) << c.stem;
}

// Without its dashes a UUID has its version digit at index 12, inside the sixteen digits kept.
// That leaves fifteen random digits, or 60 bits, so two equal parts in a row are not a practical
// concern.
TEST(InstanceKey, RandomPartIsAVersionFourUuidPrefix) {
  std::string first = random_instance_part();
  ASSERT_EQ(first.size(), 16u);
  EXPECT_EQ(first[12], '4');
  EXPECT_TRUE(is_instance_key("0123456789abcdef-" + first)) << first;
  EXPECT_NE(random_instance_part(), first);
}

TEST(InstancePaths, NamesEveryFileAfterTheKey) {
  InstancePaths paths = InstancePaths::for_key("/run/v", "0123456789abcdef-0123456789abcdef");
  EXPECT_EQ(paths.socket_path, "/run/v/0123456789abcdef-0123456789abcdef.sock");
  EXPECT_EQ(paths.pid_path, "/run/v/0123456789abcdef-0123456789abcdef.pid");
  EXPECT_EQ(paths.log_path, "/run/v/0123456789abcdef-0123456789abcdef.log");
  EXPECT_EQ(paths.instance_dir, "/run/v/0123456789abcdef-0123456789abcdef");
  // for_key leaves the hash unset, even though the key starts with sixteen digits that could be
  // one.
  EXPECT_EQ(paths.project_hash, std::nullopt);
}

TEST(InstancePaths, SessionsOfOneDirectoryShareTheHashAndNotTheKey) {
  TempHome home;
  TempDir project;
  // Declared after the directory, so it is destroyed first, before that directory goes.
  ScopedCwd cwd(project.path());
  Result<InstancePaths> first = InstancePaths::new_session("org_1", "default");
  Result<InstancePaths> second = InstancePaths::new_session("org_1", "default");
  ASSERT_TRUE(first && second);
  // The expected hash uses the canonical path, as the temporary directory may itself be reached
  // through a link.
  std::string hash = project_hash("org_1", "default", fs::canonical(project.path()).string());
  EXPECT_EQ(first.value().project_hash, hash);
  // Seventeen characters are the sixteen digits of the hash and the dash.
  EXPECT_EQ(first.value().key.substr(0, 17), hash + "-");
  EXPECT_EQ(second.value().key.substr(0, 17), hash + "-");
  EXPECT_NE(first.value().key, second.value().key);
  EXPECT_TRUE(is_instance_key(first.value().key));
  EXPECT_EQ(first.value().pid_path.parent_path(), home.runtime_dir() / "vantrel");
}

TEST(InstancePaths, HashesADotWhenTheWorkingDirectoryIsGone) {
  TempHome home;
  TempDir parent;
  fs::path doomed = parent.path() / "doomed";
  fs::create_directory(doomed);
  ScopedCwd cwd(doomed);
  // Linux lets an empty directory be removed while it is a process's working directory; asking for
  // the current path fails from then on.
  fs::remove(doomed);
  Result<InstancePaths> paths = InstancePaths::new_session("org_1", "p");
  ASSERT_TRUE(paths) << paths.error().message();
  EXPECT_EQ(paths.value().project_hash, project_hash("org_1", "p", "."));
}

// Besides the one match, the names cover another extension, upper-case digits, a stem that is no
// key, a temporary file's name and a suffix after .pid.
TEST(InstancePaths, ListsOnlyPidFilesNamedByAnInstanceKey) {
  TempDir dir;
  const std::string key = "0123456789abcdef-0123456789abcdef";
  for (const std::string& name :
       std::vector<std::string>{key + ".pid", key + ".sock", "0123456789ABCDEF-0123456789abcdef.pid", "other.pid",
                                "." + key + ".pid.tmp-1-2", key + ".pid.bak"}) {
    write_text(dir.path() / name, "{}");
  }
  auto listed = list_instance_pid_files(dir.path());
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].first, key);
  EXPECT_EQ(listed[0].second, dir.path() / (key + ".pid"));
  // A directory that does not exist gives an empty list, not an error.
  EXPECT_TRUE(list_instance_pid_files(dir.path() / "absent").empty());
}

}  // namespace
}  // namespace vantrel::services
