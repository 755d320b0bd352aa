/*
 * Builds and recognises the instance keys that name a session's files. new_session joins a hash of
 * organisation, project and working directory to a random part, and for_key derives the paths from
 * the result. list_instance_pid_files goes the other way, recovering keys from file names that
 * pass is_instance_key, so the key format must stay the same on both sides.
 */
#include "services/instances/instance_paths.hpp"

#include <array>
#include <span>
#include <system_error>

#include "runtime/uuid.hpp"
#include "services/instances/runtime_dir.hpp"
#include "text/hex.hpp"
#include "text/sha256.hpp"
#include "text/utf8.hpp"

namespace vantrel::services {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t hash_digits = 16;
constexpr std::size_t key_length = 2 * hash_digits + 1;

bool is_lower_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

}  // namespace

std::string project_hash(std::string_view org_id, std::string_view project_id, std::string_view cwd) {
  std::string input;
  // The separators keep neighbouring fields apart: "ab" and "c" give "ab:c:", while "a" and "bc"
  // give "a:bc:".
  input.append(org_id).append(":").append(project_id).append(":").append(cwd);
  return text::sha256_hex(input).substr(0, hash_digits);
}

bool is_instance_key(std::string_view stem) {
  if (stem.size() != key_length) return false;
  for (std::size_t i = 0; i < stem.size(); ++i) {
    // Index 16 must hold the dash; upper-case digits are refused elsewhere.
    bool fits = i == hash_digits ? stem[i] == '-' : is_lower_hex(stem[i]);
    if (!fits) return false;
  }
  return true;
}

std::string random_instance_part() {
  const std::array<unsigned char, 16> uuid = runtime::uuid_v4_bytes();
  // The first 8 bytes include the fixed version digit, which leaves 60 random bits.
  return text::to_hex(std::span(uuid).first(8));
}

std::optional<std::string> canonical_cwd_text() {
  std::error_code error;
  fs::path cwd = fs::current_path(error);
  if (error) return std::nullopt;
  // Resolving symbolic links gives one directory the same hash whichever link led to it.
  fs::path resolved = fs::canonical(cwd, error);
  if (error) return std::nullopt;
  return text::decode_utf8_lossy(resolved.native());
}

InstancePaths InstancePaths::for_key(const fs::path& runtime_dir, std::string key) {
  InstancePaths paths;
  paths.socket_path = runtime_dir / (key + ".sock");
  paths.pid_path = runtime_dir / (key + ".pid");
  paths.log_path = runtime_dir / (key + ".log");
  paths.instance_dir = runtime_dir / key;
  // Moved last, since the four paths above are built from it.
  paths.key = std::move(key);
  return paths;
}

Result<InstancePaths> InstancePaths::new_session(std::string_view org_id, std::string_view project_id) {
  Result<fs::path> dir = runtime_dir();
  if (!dir) return dir.error();
  // The qualified name is needed because the project_hash member hides the free function here.
  // With the "." fallback, sessions of one project share a hash even if their unresolved
  // directories differ.
  std::string hash = services::project_hash(org_id, project_id, canonical_cwd_text().value_or("."));
  InstancePaths paths = for_key(dir.value(), hash + "-" + random_instance_part());
  paths.project_hash = std::move(hash);
  return paths;
}

std::vector<std::pair<std::string, fs::path>> list_instance_pid_files(const fs::path& dir) {
  std::vector<std::pair<std::string, fs::path>> found;
  std::error_code error;
  fs::directory_iterator entries(dir, error);
  if (error) return found;
  for (fs::directory_iterator end; entries != end; entries.increment(error)) {
    if (error) break;
    const fs::path& path = entries->path();
    if (path.extension() != ".pid") continue;
    std::string stem = path.stem().native();
    // The path is copied, as the entry it refers to changes when the iterator advances.
    if (is_instance_key(stem)) found.emplace_back(std::move(stem), path);
  }
  return found;
}

}  // namespace vantrel::services
