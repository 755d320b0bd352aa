#pragma once
// The files of one native session in the runtime directory, all named by its instance key:
// 16 hex digits of the project hash (organisation, project and working directory), "-", and 16
// random hex digits, so sessions of the same project share a prefix and the registry can find
// them by it.
//
//   Result<InstancePaths> paths = InstancePaths::new_session(org_id, project_id_or_default);
//   paths->socket_path  ".../vantrel/0123456789abcdef-89ab4def01234567.sock"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "errors/result.hpp"
#include "text/sha256.hpp"

namespace vantrel::services {

// The SHA-256 digest of `bytes` as 64 lower-case hex digits.
using text::sha256_hex;

// The first 8 bytes of SHA-256("{org_id}:{project_id}:{cwd}") as 16 lower-case hex digits.
std::string project_hash(std::string_view org_id, std::string_view project_id, std::string_view cwd);

// 33 bytes: 16 lower-case hex digits, "-", 16 lower-case hex digits.
bool is_instance_key(std::string_view stem);

// 16 lower-case hex digits: the first 8 bytes of a fresh random version-4 UUID (so the 13th
// digit is always "4").
std::string random_instance_part();

// The canonical working directory as text (invalid UTF-8 replaced by U+FFFD); none when it
// cannot be read or resolved.
std::optional<std::string> canonical_cwd_text();

struct InstancePaths {
  std::filesystem::path socket_path;   // "{key}.sock": the sidecar's control socket
  std::filesystem::path pid_path;      // "{key}.pid": the sidecar's pid file
  std::filesystem::path log_path;      // "{key}.log": the sidecar's log
  std::filesystem::path instance_dir;  // "{key}": private directory for the session's secret files
  std::string key;
  std::optional<std::string> project_hash;  // set by new_session only

  // The paths of `key` in `runtime_dir`; touches nothing.
  static InstancePaths for_key(const std::filesystem::path& runtime_dir, std::string key);

  // A new session's paths: a fresh key in runtime_dir(), hashed over the canonical working
  // directory ("." when it cannot be resolved). Fails only with runtime_dir()'s error.
  static Result<InstancePaths> new_session(std::string_view org_id, std::string_view project_id);
};

// The pid files in `dir` whose stem is an instance key, as (key, path), in listing order.
// A directory that cannot be listed gives none; entries that fail to read are skipped.
std::vector<std::pair<std::string, std::filesystem::path>> list_instance_pid_files(const std::filesystem::path& dir);

}  // namespace vantrel::services
