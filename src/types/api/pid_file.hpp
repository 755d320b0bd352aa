#pragma once
// The file by which a running sidecar announces itself ("{}.pid" in the runtime directory). The
// sidecar writes it at start; the sidecar machinery reads it to find the sidecar of a directory
// and to clear the files of sidecars that are gone (runtime/process_liveness.hpp says which
// process a file names).

#include <cstdint>
#include <optional>
#include <string>

#include "json/json.hpp"

namespace vantrel::types::api {

struct PidFile {
  std::uint32_t pid = 0;
  std::uint64_t started_at_unix = 0;        // seconds since the epoch, 0 when the clock stands before it
  std::string exe_canonical;                // canonical path of the sidecar's executable; empty: unknown
  std::string socket_path;                  // the sidecar's control socket
  std::uint64_t start_ticks = 0;            // process start in clock ticks since boot; 0: unknown
  std::string cwd;                          // the directory the sidecar serves
  std::optional<std::uint32_t> claude_pid;  // the agent process the sidecar observes
};

// Files written before the start time, the directory and the agent's pid were recorded still
// read: those three may be absent (and left off the array form).
constexpr auto describe(json::Tag<PidFile>) {
  using R = PidFile;
  return json::record("PidFile", json::required("pid", &R::pid), json::required("started_at_unix", &R::started_at_unix),
                      json::required("exe_canonical", &R::exe_canonical),
                      json::required("socket_path", &R::socket_path), json::defaulted("start_ticks", &R::start_ticks),
                      json::defaulted("cwd", &R::cwd), json::optional("claude_pid", &R::claude_pid));
}

}  // namespace vantrel::types::api
