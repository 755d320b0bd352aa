#pragma once

// Temporary directories, a private git set-up and working-directory switching for the
// project-detection tests.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/scoped_env.hpp"
#include "runtime/process.hpp"

namespace vantrel::services::testing {

namespace fs = std::filesystem;

// A fresh directory under the system's temporary directory (symbolic links resolved, so it
// compares equal to what git prints), removed with everything in it at the end.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "vantrel-detect-XXXXXX").string();
    path_ = fs::canonical(::mkdtemp(pattern.data()));
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const fs::path& path() const { return path_; }
  fs::path operator/(const fs::path& relative) const { return path_ / relative; }

 private:
  fs::path path_;
};

inline void write_file(const fs::path& path, std::string_view content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

using vantrel::testing::ScopedEnv;

// Makes `dir` the working directory for the lifetime of the object.
class ScopedCwd {
 public:
  explicit ScopedCwd(const fs::path& dir) : previous_(fs::current_path()) { fs::current_path(dir); }
  ~ScopedCwd() { fs::current_path(previous_); }
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

 private:
  fs::path previous_;
};

// git that reads no configuration of the machine or the user, with a fixed identity.
class GitSandbox {
 public:
  GitSandbox()
      : home_("HOME", home_dir_.path().string()),
        no_system_("GIT_CONFIG_NOSYSTEM", "1"),
        global_("GIT_CONFIG_GLOBAL", (home_dir_ / "gitconfig").string()),
        author_("GIT_AUTHOR_NAME", "Test"),
        author_mail_("GIT_AUTHOR_EMAIL", "test@example.invalid"),
        committer_("GIT_COMMITTER_NAME", "Test"),
        committer_mail_("GIT_COMMITTER_EMAIL", "test@example.invalid") {}

  // Runs git in `dir` and returns its trimmed standard output; fails the test on an error.
  static std::string git(const fs::path& dir, const std::vector<std::string>& args) {
    auto result = runtime::run_process("git", args, {.cwd = dir});
    EXPECT_TRUE(result.succeeded()) << "git " << (args.empty() ? "" : args[0]) << ": " << result.stderr_text;
    std::string out = result.stdout_text;
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
  }

  // A new repository with branch "main"; with `commit`, one commit of README.md.
  static void init_repo(const fs::path& dir, bool commit = true) {
    fs::create_directories(dir);
    git(dir, {"init", "-q", "-b", "main"});
    if (!commit) return;
    write_file(dir / "README.md", "readme\n");
    git(dir, {"add", "README.md"});
    git(dir, {"commit", "-q", "-m", "first"});
  }

  static void commit_file(const fs::path& dir, const std::string& name, const std::string& content) {
    write_file(dir / name, content);
    git(dir, {"add", name});
    git(dir, {"commit", "-q", "-m", "change " + name});
  }

 private:
  TempDir home_dir_;
  ScopedEnv home_;
  ScopedEnv no_system_;
  ScopedEnv global_;
  ScopedEnv author_;
  ScopedEnv author_mail_;
  ScopedEnv committer_;
  ScopedEnv committer_mail_;
};

}  // namespace vantrel::services::testing
