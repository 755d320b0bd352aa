#pragma once

// What every command handler receives besides the fields of its command record.
//
// Handlers are plain functions run on the main thread, one per process: they may block (the
// service client is synchronous), and they report failure by throwing an AppError, which the
// entry prints once. Work that must run beside the handler (servers, periodic tasks) is spawned
// on the process's runtime; async work the handler needs to finish is awaited with
// `context.runtime.get().block_on(task)`. The runtime is built on that first `get()`: a command
// that never asks for it starts no threads.
//
// A handler takes the terminal, the service and the time from here and builds none of its own,
// so that a test runs it with a RecordingTerminal, a client of the fake service and a fixed clock:
//
//   auto [client, auth] = context.connect();
//   context.terminal.out(…);

#include <chrono>
#include <functional>
#include <memory>

#include "output/terminal.hpp"

namespace vantrel::runtime {
class LazyRuntime;
}

namespace vantrel::services {
class ApiClient;
class AuthManager;
}  // namespace vantrel::services

namespace vantrel::commands {

// A client of the service and a sign-in manager over it. The manager is installed on the client,
// so that a request the service answers with 401 refreshes the stored token for the next one.
struct ServiceConnection {
  std::shared_ptr<services::ApiClient> client;
  std::shared_ptr<services::AuthManager> auth;
};

// A client of the configured service and a manager over this user's vault.
ServiceConnection connect_to_service();

using Clock = std::function<std::chrono::system_clock::time_point()>;

struct CommandContext {
  runtime::LazyRuntime& runtime;
  output::Terminal& terminal;
  // Each call makes a new connection.
  std::function<ServiceConnection()> connect = connect_to_service;
  // The current time, to the fraction of a second.
  Clock now = [] { return std::chrono::system_clock::now(); };
  // --debug was given (the launch passes it on to what it starts).
  bool debug = false;
};

}  // namespace vantrel::commands
