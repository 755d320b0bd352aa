#include <fmt/format.h>

#include <csignal>

#include "commands/lsp/lsp.hpp"
#include "errors/app_error.hpp"
#include "errors/exception_text.hpp"
#include "lsp/server/lsp_server.hpp"
#include "output/debug_log.hpp"
#include "output/terminal.hpp"
#include "runtime/lazy_runtime.hpp"
#include "runtime/runtime.hpp"

namespace vantrel::commands::lsp {

namespace {

constexpr std::string_view lsp_start_log = "LSP_CMD";

void serve_over_stdio(runtime::Runtime& runtime) {
  output::debug_log(lsp_start_log, "starting in stdio mode");
  // A client that closes its end makes writes fail with EPIPE instead of killing the process.
  std::signal(SIGPIPE, SIG_IGN);
  runtime.block_on(vantrel::lsp::serve_stdio(runtime));
  output::debug_log(lsp_start_log, "stdio server stopped");
}

// Ctrl-C triggers the runtime's shutdown signal from now on. Installed before the listening
// line is printed, so that an interrupt right after it is never the default one that kills.
void catch_interrupt(runtime::Runtime& runtime) {
  try {
    runtime.shutdown_on_signals({SIGINT});
  } catch (const std::exception& failure) {
    throw AppError::other(fmt::format("Failed to wait for Ctrl-C: {}", failure.what()));
  }
}

void serve_over_tcp(runtime::Runtime& runtime, output::Terminal& terminal, std::uint16_t port) {
  vantrel::lsp::LspServerHandle server(runtime);
  auto started = vantrel::lsp::start_tcp(server, port);
  if (!started) throw started.error();
  catch_interrupt(runtime);
  terminal.out(fmt::format("vantrel LSP server listening on 127.0.0.1:{}\n", server.port()));
  terminal.out("Press Ctrl-C to stop\n");
  std::optional<std::future<void>> accept_loop = server.take_task();
  output::debug_log(lsp_start_log, "waiting for shutdown signal...");
  runtime.shutdown_signal().wait_blocking();
  output::debug_log(lsp_start_log, "stopping server");
  server.stop();
  if (accept_loop) {
    try {
      accept_loop->get();
    } catch (...) {
      // A failed accept loop has stopped all the same.
      output::debug_log(lsp_start_log, "accept loop failed: {}", current_exception_text());
    }
  }
  terminal.out("LSP server stopped\n");
}

}  // namespace

void run_start(const LspStart& args, CommandContext& context) {
  output::debug_log(lsp_start_log, "starting: stdio={} port={}", args.stdio,
                    args.port ? std::to_string(*args.port) : std::string("none"));
  vantrel::lsp::limit_heaps();
  // A runtime sized for the language server alone, not the program's one I/O thread per core.
  runtime::Runtime& runtime = context.runtime.get(vantrel::lsp::standalone_runtime_options());
  if (args.stdio) {
    serve_over_stdio(runtime);
  } else {
    serve_over_tcp(runtime, context.terminal, args.port.value_or(0));
  }
}

}  // namespace vantrel::commands::lsp
