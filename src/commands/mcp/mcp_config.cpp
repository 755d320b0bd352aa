/*
 * Builds the JSON that starts the server and puts it into a new private file that is unlinked when
 * its handle goes. write_mcp_config looks up the running executable and the process environment,
 * write_mcp_config_for turns them into text, and write_session_file creates and fills the file.
 * The handle takes the file over before the first byte is written, so an exception after that
 * unlinks it too. The caller must keep the returned handle for as long as the file is to be read.
 */
#include "commands/mcp/mcp_config.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>
#include <random>
#include <system_error>

#include "errors/app_error.hpp"
#include "runtime/process_liveness.hpp"
#include "text/utf8.hpp"
#include "text/white_space.hpp"

namespace vantrel::commands::mcp {

namespace {

constexpr std::string_view kNameCharacters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int kNameAttempts = 128;

std::string random_part() {
  std::random_device source;
  // Both ends of the distribution count, hence size() - 1: the indexes run from 0 to 61. Six picks
  // give 62^6, about 56.8 billion names.
  std::uniform_int_distribution<std::size_t> pick(0, kNameCharacters.size() - 1);
  std::string part;
  for (int i = 0; i < 6; ++i) part += kNameCharacters[pick(source)];
  return part;
}

std::string path_text(const std::filesystem::path& path) {
  return text::decode_utf8_lossy(path.native());
}

struct CreatedFile {
  std::filesystem::path path;
  int fd = -1;
};

// On return the caller owns both the open descriptor and the file; on an exception it owns
// neither.
CreatedFile create_exclusive(const std::filesystem::path& directory, std::string_view prefix) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::filesystem::path path = directory / (std::string(prefix) + random_part());
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      // Exactly 0600 whatever the umask.
      if (::fchmod(fd, 0600) != 0) {
        // close and unlink may change errno, so the cause is kept first.
        const int error = errno;
        ::close(fd);
        ::unlink(path.c_str());
        throw AppError::io(std::error_code(error, std::generic_category()));
      }
      return {std::move(path), fd};
    }
    // Only a taken name is worth another try; a missing directory, for example, would fail 128
    // times in the same way.
    if (errno != EEXIST) throw AppError::io(std::error_code(errno, std::generic_category()));
  }
  throw AppError::io(std::error_code(EEXIST, std::generic_category()));
}

}  // namespace

std::optional<std::string> env_var_non_empty(std::string_view name, const config::EnvLookup& env) {
  std::optional<std::string> value = config::env_text(name, env);
  if (!value || text::is_blank(*value)) return std::nullopt;
  return value;
}

TemporaryFileHandle& TemporaryFileHandle::operator=(TemporaryFileHandle&& other) noexcept {
  // Assigning a handle to itself must not unlink the file it still owns.
  if (this != &other) {
    remove();
    path_ = std::move(other.path_);
    // A moved-from path has no guaranteed content; were it left filled, the destructor of other
    // would unlink the file now owned here.
    other.path_.clear();
  }
  return *this;
}

// The cleared path makes a second call do nothing, and a failing unlink is ignored.
void TemporaryFileHandle::remove() noexcept {
  if (path_.empty()) return;
  ::unlink(path_.c_str());
  path_.clear();
}

std::string mcp_config_text(std::string_view executable, std::string_view org_id,
                            const std::optional<std::string>& project_id, const std::optional<std::string>& api_url) {
  nlohmann::json env = {{"VANTREL_ORG_ID", org_id}};
  if (project_id) env["VANTREL_PROJECT_ID"] = *project_id;
  if (api_url) env["VANTREL_API_URL"] = *api_url;
  nlohmann::json server = {
      {"type", "stdio"}, {"command", executable}, {"args", nlohmann::json::array({"mcp", "serve"})}, {"env", env}};
  nlohmann::json document = {{"mcpServers", {{"vantrel", server}}}};
  // By default dump throws on text that is not UTF-8; replace writes U+FFFD instead.
  return document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

WrittenMcpConfig write_session_file(std::string_view content, const std::optional<std::filesystem::path>& directory) {
  std::filesystem::path where;
  if (directory) {
    where = *directory;
  } else {
    std::error_code error;
    where = std::filesystem::temp_directory_path(error);
    if (error) throw AppError::io(error);
  }
  CreatedFile file = create_exclusive(where, directory ? "vantrel-sidecar-" : ".tmp");
  TemporaryFileHandle handle(file.path);
  std::string_view rest = content;
  while (!rest.empty()) {
    ssize_t written = ::write(file.fd, rest.data(), rest.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      // A result of 0 sets no errno, so EIO stands in.
      const int error = written < 0 ? errno : EIO;
      ::close(file.fd);
      // The handle removes the partly written file.
      throw AppError::io(std::error_code(error, std::generic_category()));
    }
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
  // An interrupted close counts as done: on Linux the descriptor is released already, and closing
  // again could hit one that another thread has just opened.
  if (::close(file.fd) != 0 && errno != EINTR) throw AppError::io(std::error_code(errno, std::generic_category()));
  return WrittenMcpConfig{path_text(file.path), std::move(handle)};
}

WrittenMcpConfig write_mcp_config_for(std::string_view executable, std::string_view org_id,
                                      const std::optional<std::string>& project_id,
                                      const std::optional<std::filesystem::path>& directory,
                                      const config::EnvLookup& env) {
  const std::string content = mcp_config_text(text::decode_utf8_lossy(executable), org_id, project_id,
                                              env_var_non_empty("VANTREL_API_URL", env));
  return write_session_file(content, directory);
}

WrittenMcpConfig write_mcp_config(std::string_view org_id, const std::optional<std::string>& project_id,
                                  const std::optional<std::filesystem::path>& directory) {
  std::optional<std::string> executable = runtime::process_executable(static_cast<std::uint32_t>(::getpid()));
  if (!executable) throw AppError::io("cannot find the running program's executable");
  return write_mcp_config_for(*executable, org_id, project_id, directory, config::process_env());
}

}  // namespace vantrel::commands::mcp
