/*
 * Works out the program's directories from the environment, with the account database as the
 * fallback for the home. config_dir and cache_dir gather the inputs and leave the choice to
 * vantrel_dir_under, which reads no environment itself.
 */
#include "config/directories.hpp"

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace vantrel::config {

namespace {

std::optional<std::filesystem::path> account_home_dir() {
  long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system suggests no size, and 16384 bytes are used then.
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r returns 0 with a null result when no entry matches, so both are tested.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || found->pw_dir[0] == '\0') {
    return std::nullopt;
  }
  return std::filesystem::path(found->pw_dir);
}

}  // namespace

std::optional<std::filesystem::path> home_dir() {
  auto home = env_value("HOME");
  if (home && !home->empty()) return std::filesystem::path(*home);
  return account_home_dir();
}

std::filesystem::path vantrel_dir_under(const std::optional<std::string>& xdg_value,
                                        const std::optional<std::filesystem::path>& home,
                                        std::string_view home_subdir) {
  std::filesystem::path base;
  // A relative value is passed over: "conf" with home /home/ada and ".config" gives
  // /home/ada/.config/vantrel.
  if (xdg_value && !xdg_value->empty() && xdg_value->front() == '/') {
    base = *xdg_value;
  } else if (home) {
    base = *home / home_subdir;
  } else {
    base = ".";
  }
  return base / "vantrel";
}

std::filesystem::path config_dir() {
  return vantrel_dir_under(env_value("XDG_CONFIG_HOME"), home_dir(), ".config");
}

std::filesystem::path cache_dir() {
  return vantrel_dir_under(env_value("XDG_CACHE_HOME"), home_dir(), ".cache");
}

}  // namespace vantrel::config
