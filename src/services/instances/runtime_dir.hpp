#pragma once
// The private per-user directory where running sessions keep their sockets, pid files, logs and
// secret files: "$XDG_RUNTIME_DIR/vantrel", else "~/.vantrel/run". It must belong to the
// effective user and have mode 0700, since other users must neither read the session secrets
// nor plant files that a sidecar would trust.
//
//   Result<std::filesystem::path> dir = runtime_dir();   // created and checked
//   if (!dir) … dir.error().message() …

#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "config/environment.hpp"
#include "errors/result.hpp"

namespace vantrel::services {

// Where the runtime directory is, without touching the disk: XDG_RUNTIME_DIR (set and not
// empty) joined with "vantrel", else `home`/.vantrel/run; none when neither is known.
std::optional<std::filesystem::path> runtime_dir_location(const config::EnvLookup& env,
                                                          const std::optional<std::filesystem::path>& home);

// The runtime directory of this process, created (make_private_dir) and checked. Fails with
// "cannot determine runtime dir: neither XDG_RUNTIME_DIR nor HOME is set" when there is no
// location, creating nothing.
Result<std::filesystem::path> runtime_dir();

// Creates `path` with its missing parents (the parents keep their umask modes; the directory
// itself is created 0700), opens the directory itself without following a link, checks its
// owner and only then sets its mode to 0700. An existing directory of the user left too open is
// tightened this way; a symbolic link at `path` ("runtime dir {} is a symlink; refusing to use")
// or a directory of another user is refused and left exactly as it was. Creation and permission
// errors, and something else than a directory at `path`, are Io.
Result<void> make_private_dir(const std::filesystem::path& path, uid_t owner = ::geteuid());

// The directory at `path` (a link there is refused, not followed) belongs to `owner` and has mode
// exactly 0700. A link, a foreign owner or another mode is an Other error naming the path; a
// failed open is Io.
Result<void> check_private_dir(const std::filesystem::path& path, uid_t owner = ::geteuid());

}  // namespace vantrel::services
