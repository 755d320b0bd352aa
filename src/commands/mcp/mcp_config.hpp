#pragma once

// The configuration file that tells the agent how to start this program's tool server
// (`claude --mcp-config FILE`): one line of compact JSON with sorted keys,
//
//   {"mcpServers":{"vantrel":{"args":["mcp","serve"],"command":"/usr/bin/vantrel",
//     "env":{"VANTREL_API_URL":"…","VANTREL_ORG_ID":"o1","VANTREL_PROJECT_ID":"p1"},"type":"stdio"}}}
//
// in a new file of mode 0600 that lives as long as its handle. The launch writes it once per
// session and keeps the handle while the agent runs:
//
//   WrittenMcpConfig config = write_mcp_config(org_id, project_id, runtime_dir);
//   arguments.push_back("--mcp-config"); arguments.push_back(config.path);

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "config/environment.hpp"

namespace vantrel::commands::mcp {

// The variable's value when it is set, valid UTF-8 and not only white space; unchanged, not
// trimmed.
std::optional<std::string> env_var_non_empty(std::string_view name,
                                             const config::EnvLookup& env = config::process_env());

// Owns a file: removes it when dropped.
class TemporaryFileHandle {
 public:
  TemporaryFileHandle() = default;
  explicit TemporaryFileHandle(std::filesystem::path path) : path_(std::move(path)) {}
  TemporaryFileHandle(TemporaryFileHandle&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  TemporaryFileHandle& operator=(TemporaryFileHandle&& other) noexcept;
  TemporaryFileHandle(const TemporaryFileHandle&) = delete;
  TemporaryFileHandle& operator=(const TemporaryFileHandle&) = delete;
  ~TemporaryFileHandle() { remove(); }

  const std::filesystem::path& path() const { return path_; }
  // Removes the file now.
  void remove() noexcept;

 private:
  std::filesystem::path path_;
};

struct WrittenMcpConfig {
  std::string path;  // the file's path as text (bytes that are not UTF-8 as U+FFFD)
  TemporaryFileHandle handle;
};

// Writes `content` to a new file (O_EXCL, no link followed, mode exactly 0600) in `directory`,
// named "vantrel-sidecar-" and six random letters or digits, or without a directory in the
// system's temporary directory, named ".tmp" and six of them. The handle removes the file when
// dropped. Throws AppError Io when the file cannot be created or written (a partly written file
// is removed).
WrittenMcpConfig write_session_file(std::string_view content, const std::optional<std::filesystem::path>& directory);

// The file's content for the given executable (as text), ids and API address.
std::string mcp_config_text(std::string_view executable, std::string_view org_id,
                            const std::optional<std::string>& project_id, const std::optional<std::string>& api_url);

// Creates a new file (O_EXCL, no link followed, mode exactly 0600) in `directory`, named
// "vantrel-sidecar-" and six random letters or digits, or without a directory in the system's
// temporary directory, named ".tmp" and six of them; writes the configuration for this program's
// own executable, with VANTREL_API_URL from the environment (env_var_non_empty). Throws
// AppError Io when the executable cannot be found, the file cannot be created or the write
// fails; a partly written file is removed.
WrittenMcpConfig write_mcp_config(std::string_view org_id, const std::optional<std::string>& project_id,
                                  const std::optional<std::filesystem::path>& directory);

// The same with the executable and environment given, for tests.
WrittenMcpConfig write_mcp_config_for(std::string_view executable, std::string_view org_id,
                                      const std::optional<std::string>& project_id,
                                      const std::optional<std::filesystem::path>& directory,
                                      const config::EnvLookup& env);

}  // namespace vantrel::commands::mcp
