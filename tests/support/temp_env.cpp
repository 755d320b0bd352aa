/*
 * Builds throwaway directories and points the process environment into them. TempHome creates its
 * subdirectories inside a TempDir and records each variable change as a ScopedEnv on env_changes_,
 * a stack that its destructor unwinds while the directory still exists.
 */
#include "support/temp_env.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "support/files.hpp"

extern char** environ;

namespace vantrel::testing {

namespace fs = std::filesystem;

namespace {

// Names of the environment variables that start with `prefix`.
std::vector<std::string> variables_starting_with(std::string_view prefix) {
  std::vector<std::string> names;
  // Names are copied out before the caller unsets them, because unsetenv() shifts the array walked
  // here. In "VANTREL_API_URL=x" the '=' is at index 15, which gives "VANTREL_API_URL".
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view variable(*entry);
    if (variable.starts_with(prefix)) names.emplace_back(variable.substr(0, variable.find('=')));
  }
  return names;
}

// An existing directory is accepted. The chmod is needed because mkdir leaves the mode of such a
// directory alone and narrows a new one by the umask.
void make_private_dir(const fs::path& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    throw std::system_error(errno, std::generic_category(), "mkdir " + path.string());
  }
  ::chmod(path.c_str(), 0700);
}

}  // namespace

TempDir::TempDir(std::string_view name_prefix) {
  std::string pattern = (fs::temp_directory_path() / (std::string(name_prefix) + "-XXXXXX")).string();
  // mkdtemp overwrites the six X in place, so `pattern` then names the new directory.
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
  }
  path_ = fs::canonical(pattern);
}

TempDir::~TempDir() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

fs::path TempDir::write_file(const fs::path& relative, std::string_view content) const {
  const fs::path target = path_ / relative;
  vantrel::testing::write_file(target, content);
  return target;
}

TempHome::TempHome() {
  const std::pair<const char*, fs::path> variables[] = {
      {"HOME", home()},
      {"XDG_CONFIG_HOME", config_home()},
      {"XDG_CACHE_HOME", cache_home()},
      {"XDG_DATA_HOME", data_home()},
      {"XDG_STATE_HOME", state_home()},
      {"XDG_RUNTIME_DIR", runtime_dir()},
  };
  for (const auto& [name, path] : variables) {
    make_private_dir(path);
    set_env(name, path.string());
  }
  for (auto& name : variables_starting_with("VANTREL_")) unset_env(std::move(name));
}

// When a variable was changed twice, the later ScopedEnv saved the earlier one's value, so it must
// restore first.
TempHome::~TempHome() {
  while (!env_changes_.empty()) env_changes_.pop_back();
}

void TempHome::set_env(std::string name, std::string value) {
  env_changes_.push_back(std::make_unique<ScopedEnv>(std::move(name), std::move(value)));
}

void TempHome::unset_env(std::string name) {
  env_changes_.push_back(std::make_unique<ScopedEnv>(std::move(name), std::nullopt));
}

}  // namespace vantrel::testing
