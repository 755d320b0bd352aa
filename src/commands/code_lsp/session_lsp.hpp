#pragma once

// The language server of an interface session: started on a loopback port inside the session
// process, checked to accept connections, registered in the repository's instance registry, and
// named in ".claude/.lsp.json" when this session leads. Nothing here stops a session: every
// failure is logged (debug log, components LSP and REGISTRY) and the session goes on without the
// server or without the file.
//
//   SessionLspState lsp = start_session_lsp(runtime, options.disable_lsp);
//   ... the interface runs ...
//   stop_session_lsp(std::move(lsp));   // deregisters, hands .lsp.json on or removes it
//
// Dropping the state instead (a failed launch) stops the server and leaves the registry entry to
// the registry's liveness check. Blocks the calling thread (never an I/O thread of the runtime).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "errors/result.hpp"
#include "lsp/server/lsp_server.hpp"
#include "runtime/runtime.hpp"
#include "services/instances/instance_registry.hpp"

namespace vantrel::commands::code_lsp {

struct SessionLspState {
  std::unique_ptr<vantrel::lsp::LspServerHandle> server;
  std::optional<services::InstanceRegistry> registry;
  bool running = false;    // the server passed the health check
  std::uint16_t port = 0;  // the bound port when running
};

struct SessionLspSeams {
  // One health-check attempt; empty: the handle's own (a TCP connect within 500 ms).
  std::function<Result<void>(const vantrel::lsp::LspServerHandle&)> health_check;
  std::filesystem::path root;  // the repository; empty: the working directory
  std::chrono::milliseconds first_wait{50};
  std::chrono::milliseconds retry_wait{100};
};

inline constexpr int kHealthCheckAttempts = 3;

SessionLspState start_session_lsp(runtime::Runtime& runtime, bool disable_lsp, const SessionLspSeams& seams = {});

// The end of an interface session: deregisters this instance, writes ".claude/.lsp.json" for the
// remaining leader's port or removes the file, and stops the server. Never fails.
void stop_session_lsp(SessionLspState state, const std::filesystem::path& root = ".");

}  // namespace vantrel::commands::code_lsp
