#pragma once
// Temporary directories and a private HOME/XDG tree for tests.
//
//   TEST(Config, ReadsTheConfigHome) {
//     vantrel::testing::TempHome home;          // HOME, XDG_* point into a fresh tree
//     home.set_env("VANTREL_API_URL", fake.url());
//     ... home.config_home() / "vantrel" ...
//   }                                           // environment restored, tree removed
//
// Environment changes are process-wide: use these from the test's own thread, never while other
// threads of the test read the environment.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/scoped_env.hpp"

namespace vantrel::testing {

// A directory under the system's temporary directory (symbolic links resolved, so that it
// compares equal to what git prints), mode 0700, removed with everything in it on destruction.
class TempDir {
 public:
  explicit TempDir(std::string_view name_prefix = "vantrel-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Writes `content` to `relative` below the directory, creating parent directories.
  std::filesystem::path write_file(const std::filesystem::path& relative, std::string_view content) const;

 private:
  std::filesystem::path path_;
};

// A private tree of home/, config/, cache/, data/, state/ and runtime/ (each 0700) with HOME,
// XDG_CONFIG_HOME, XDG_CACHE_HOME, XDG_DATA_HOME, XDG_STATE_HOME and XDG_RUNTIME_DIR pointing
// into it, and every VANTREL_* variable of the outer environment unset.
class TempHome {
 public:
  TempHome();
  // Restores the environment (last change first), then removes the tree.
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& root() const { return dir_.path(); }
  std::filesystem::path home() const { return root() / "home"; }
  std::filesystem::path config_home() const { return root() / "config"; }
  std::filesystem::path cache_home() const { return root() / "cache"; }
  std::filesystem::path data_home() const { return root() / "data"; }
  std::filesystem::path state_home() const { return root() / "state"; }
  std::filesystem::path runtime_dir() const { return root() / "runtime"; }

  // Further environment changes, undone together with the home's own.
  void set_env(std::string name, std::string value);
  void unset_env(std::string name);

 private:
  TempDir dir_{"vantrel-home"};
  std::vector<std::unique_ptr<ScopedEnv>> env_changes_;
};

}  // namespace vantrel::testing
