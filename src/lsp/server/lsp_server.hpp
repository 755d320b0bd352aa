#pragma once
// The language server as the agent reaches it: a TCP server on 127.0.0.1 that a session runs
// inside its own process (many clients, one shared index), or one client over standard input
// and output (`lsp start --stdio`, the plug-in's form).
//
//   lsp::LspServerHandle server(runtime);
//   if (auto started = lsp::start_tcp(server, 0); !started) { ... started.error() ... }
//   register_instance(server.port());           // the port the system chose
//   runtime.block_on(server.health_check());    // or co_await it, with retries of your own
//   ...
//   // the handle's destructor stops the server; connected clients are served until they leave
//
// Every connection is checked to come from a process of the same user: another user of the
// machine can reach a loopback port, but not this user's code index.

#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>

#include "errors/result.hpp"
#include "runtime/runtime.hpp"
#include "runtime/shutdown_signal.hpp"
#include "runtime/task.hpp"

namespace vantrel::lsp {

class LspServerHandle {
 public:
  // Not started: port 0, not running, no task.
  explicit LspServerHandle(runtime::Runtime& runtime);
  // Stops the server (see stop()).
  ~LspServerHandle();
  LspServerHandle(const LspServerHandle&) = delete;
  LspServerHandle& operator=(const LspServerHandle&) = delete;

  // The bound port; 0 until a start succeeded. Safe to read from any thread.
  std::uint16_t port() const { return port_->load(); }
  // True from a successful start until the accept loop has stopped. Safe from any thread.
  bool running() const { return running_loop_->load() != 0; }

  // Succeeds when a TCP connection to the port opens within 500 ms (a server never started
  // with a port fails "LSP server not running"; a running one whose port is 0 succeeds at
  // once). Fails Other "LSP health check failed: {}" or "LSP health check timed out".
  runtime::Task<Result<void>> health_check() const;

  // Tells the accept loop to stop: the listener closes, new connections are refused, and
  // clients already connected are served until they leave. Idempotent.
  void stop();

  // The accept loop's task, taken out of the handle (none before a start). Its future is
  // ready once the loop has ended.
  std::optional<std::future<void>> take_task();

 private:
  friend Result<void> start_tcp(LspServerHandle& handle, std::uint16_t port);

  runtime::Runtime& runtime_;
  std::shared_ptr<std::atomic<std::uint16_t>> port_;
  // The number of the accept loop that runs now, 0 when none does; shared with the loops.
  std::shared_ptr<std::atomic<std::uint64_t>> running_loop_;
  std::uint64_t loops_started_ = 0;
  // The accept loop's stop signal, triggered once.
  std::shared_ptr<runtime::ShutdownSignal> shutdown_tx_;
  std::optional<std::future<void>> task_;
};

// Binds 127.0.0.1:`port` (0: a free port the system picks) and starts the accept loop with a
// new, empty shared state. A handle already started is stopped first and then runs the new
// server. Fails Other "Failed to bind LSP server: {}" or "Failed to get local address: {}".
Result<void> start_tcp(LspServerHandle& handle, std::uint16_t port);

// The runtime of a process that is only a language server (`lsp start`, stdio or TCP). The
// protocol needs little of the I/O threads, since reads of the index, scans and the standard
// descriptors all run on the blocking pool: one I/O thread, and three blocking threads, enough
// for the reader of standard input, a workspace scan and the requests and writes that come
// meanwhile. With the main thread and a scan's own threads (at most 3 beside its caller) the
// process runs at most 8 threads on any machine.
runtime::RuntimeOptions standalone_runtime_options();

// Makes the process's threads share two heaps. Called by a process that is only a language
// server (`lsp start`) before it starts any thread. glibc gives threads that allocate at the
// same time heaps of their own (up to eight per core), and a heap keeps what is freed in it
// for its own threads: in a scan the parsing threads make the symbols and whichever thread
// stores a batch frees them, so each heap grew to its own high-water mark (four heaps held
// 47 MB at a cold index's peak for about 30 MB in use). The parse allocates from arenas of its
// own (parse_arena.hpp), so the threads seldom contend for a heap's lock. One heap for all
// made a cold index of the benchmark corpus peak at 66 MiB, where two make it 71-75 MiB, but
// its threads then waited on the one lock: two took 5% less processor time and 9% less wall
// time; four peaked at 77-81 MiB for no further gain.
void limit_heaps();

// Serves one client over the descriptors (standard input and output by default) with a new,
// empty shared state, until the input ends or the client sends "exit". Reads and writes run
// on the blocking pool, so any kind of descriptor works (pipe, file, terminal).
runtime::Task<void> serve_stdio(runtime::Runtime& runtime, int input_fd = 0, int output_fd = 1);

}  // namespace vantrel::lsp
