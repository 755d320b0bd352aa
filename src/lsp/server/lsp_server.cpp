#include "lsp/server/lsp_server.hpp"

#include <fmt/format.h>
#include <malloc.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <chrono>

#include "lsp/backend/backend_state.hpp"
#include "lsp/server/connection.hpp"
#include "output/debug_log.hpp"
#include "runtime/asio.hpp"
#include "runtime/async_semaphore.hpp"
#include "runtime/parallel.hpp"
#include "runtime/peer_owner.hpp"
#include "runtime/unique_fd.hpp"

namespace vantrel::lsp {

namespace asio = boost::asio;
using asio::ip::tcp;
using runtime::Task;

namespace {

constexpr std::string_view lsp_server_log = "LSP";
constexpr auto health_check_timeout = std::chrono::milliseconds(500);
// After a failed accept (out of descriptors, say) the loop pauses this long before the next.
constexpr auto accept_failure_pause = std::chrono::milliseconds(100);

class TcpStream final : public ByteStream {
 public:
  explicit TcpStream(tcp::socket socket) : socket_(std::move(socket)) {}

  Task<std::size_t> read_some(std::span<char> buffer) override {
    auto [error, count] = co_await socket_.async_read_some(asio::buffer(buffer.data(), buffer.size()),
                                                           asio::as_tuple(asio::use_awaitable));
    if (error == asio::error::eof) co_return 0;
    if (error) throw boost::system::system_error(error);
    co_return count;
  }

  Task<void> write_all(std::string_view bytes) override {
    co_await asio::async_write(socket_, asio::buffer(bytes.data(), bytes.size()), asio::use_awaitable);
  }

 private:
  tcp::socket socket_;
};

std::string endpoint_text(const tcp::endpoint& endpoint) {
  return fmt::format("{}:{}", endpoint.address().to_string(), endpoint.port());
}

// Serves one accepted client once it is known to run as this process's user; another user's
// connection is closed unanswered. The owner is looked up off the I/O threads, and the permit
// (one of a bounded number of unchecked connections, from `unchecked`, which it keeps alive) is
// given back once it is known.
Task<void> serve_connection(runtime::Runtime& runtime, std::shared_ptr<runtime::AsyncSemaphore> unchecked,
                            runtime::AsyncSemaphore::Permit permit, tcp::socket socket, std::string peer,
                            BackendStateSlot state) {
  const bool own_user = co_await runtime::check_client_is_own_user(runtime, socket.native_handle());
  permit.release();
  if (!own_user) {
    output::debug_log(lsp_server_log, "refused client {}: not a process of this user", peer);
    co_return;  // closes the socket
  }
  output::debug_log(lsp_server_log, "client connected from {}", peer);
  TcpStream stream(std::move(socket));
  co_await serve_stream(runtime, stream, std::move(state));
  output::debug_log(lsp_server_log, "client disconnected: {}", peer);
}

Task<void> pause(std::chrono::steady_clock::duration duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

// The handle's cell naming its running accept loop, and the number of this loop. A loop that
// ends clears the cell only while it still names this loop: an earlier server of the handle,
// stopping while its successor starts, leaves the successor running.
struct RunningMark {
  std::shared_ptr<std::atomic<std::uint64_t>> cell;
  std::uint64_t loop;

  void clear() const {
    std::uint64_t expected = loop;
    cell->compare_exchange_strong(expected, 0);
  }
};

Task<void> accept_loop(runtime::Runtime& runtime, std::shared_ptr<tcp::acceptor> listener, BackendStateSlot state,
                       RunningMark running, std::shared_ptr<runtime::ShutdownSignal> stop) {
  auto unchecked = std::make_shared<runtime::AsyncSemaphore>(runtime::max_unchecked_connections);
  for (;;) {
    // No connection leaves the kernel's queue while too many wait for their owner check.
    auto slot = co_await runtime::first_of(unchecked->acquire(), stop->wait(), runtime.shutdown_signal().wait());
    if (slot.index() != 0) break;
    runtime::AsyncSemaphore::Permit permit = std::get<0>(std::move(slot));
    auto outcome = co_await runtime::first_of(listener->async_accept(asio::as_tuple(asio::use_awaitable)), stop->wait(),
                                              runtime.shutdown_signal().wait());
    if (outcome.index() != 0) break;
    auto [error, socket] = std::get<0>(std::move(outcome));
    if (error) {
      output::debug_logger::log_error(lsp_server_log, fmt::format("accept error: {}", error.message()));
      co_await pause(accept_failure_pause);
      continue;
    }
    runtime::set_close_on_exec(socket.native_handle());
    boost::system::error_code ignored;
    std::string peer = endpoint_text(socket.remote_endpoint(ignored));
    runtime.spawn(serve_connection(runtime, unchecked, std::move(permit), std::move(socket), peer, state));
  }
  output::debug_log(lsp_server_log, "shutdown signal received");
  running.clear();
  output::debug_log(lsp_server_log, "TCP server stopped");
  boost::system::error_code ignored;
  listener->close(ignored);
}

// Opens, binds and listens on 127.0.0.1:`port`. A port in the TIME_WAIT of an earlier run can
// be bound again; one that another socket listens on cannot.
boost::system::error_code bind_listener(tcp::acceptor& listener, std::uint16_t port) {
  boost::system::error_code error;
  tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
  listener.open(endpoint.protocol(), error);
  if (!error && !runtime::set_close_on_exec(listener.native_handle()))
    error = boost::system::error_code(errno, boost::system::system_category());
  if (!error) listener.set_option(asio::socket_base::reuse_address(true), error);
  if (!error) listener.bind(endpoint, error);
  if (!error) listener.listen(asio::socket_base::max_listen_connections, error);
  return error;
}

}  // namespace

LspServerHandle::LspServerHandle(runtime::Runtime& runtime)
    : runtime_(runtime),
      port_(std::make_shared<std::atomic<std::uint16_t>>(0)),
      running_loop_(std::make_shared<std::atomic<std::uint64_t>>(0)) {}

LspServerHandle::~LspServerHandle() {
  output::debug_log(lsp_server_log, "stopping server");
  stop();
}

void LspServerHandle::stop() {
  if (shutdown_tx_) shutdown_tx_->trigger();
}

std::optional<std::future<void>> LspServerHandle::take_task() {
  std::optional<std::future<void>> task = std::move(task_);
  task_.reset();
  return task;
}

runtime::RuntimeOptions standalone_runtime_options() {
  runtime::RuntimeOptions options;
  options.io_threads = 1;
  options.blocking_threads = 3;
  return options;
}

void limit_heaps() {
  // Fails only for an unknown option; the process then keeps glibc's default.
  static_cast<void>(::mallopt(M_ARENA_MAX, 2));
}

Result<void> start_tcp(LspServerHandle& handle, std::uint16_t port) {
  std::string address = fmt::format("127.0.0.1:{}", port);
  output::debug_log(lsp_server_log, "starting TCP server on {}", address);
  auto listener = std::make_shared<tcp::acceptor>(runtime::RuntimeAccess::io_context(handle.runtime_));
  boost::system::error_code error = bind_listener(*listener, port);
  if (error) return AppError::other(fmt::format("Failed to bind LSP server: {}", error.message()));
  tcp::endpoint bound = listener->local_endpoint(error);
  if (error) {
    listener->close(error);
    return AppError::other(fmt::format("Failed to get local address: {}", error.message()));
  }
  handle.port_->store(bound.port());
  output::debug_log(lsp_server_log, "bound to port {}", bound.port());

  handle.stop();  // an earlier server of this handle ends; its connections go on
  handle.shutdown_tx_ = std::make_shared<runtime::ShutdownSignal>();
  std::uint64_t loop = ++handle.loops_started_;
  handle.running_loop_->store(loop);
  handle.task_ = handle.runtime_.spawn(accept_loop(handle.runtime_, std::move(listener), BackendStateSlot(),
                                                   RunningMark{handle.running_loop_, loop}, handle.shutdown_tx_));
  return Result<void>::success();
}

Task<Result<void>> LspServerHandle::health_check() const {
  if (!running()) co_return AppError::other("LSP server not running");
  std::uint16_t bound = port();
  if (bound == 0) co_return Result<void>::success();
  tcp::socket socket(co_await asio::this_coro::executor);
  asio::steady_timer timer(socket.get_executor(), health_check_timeout);
  tcp::endpoint server(asio::ip::make_address_v4("127.0.0.1"), bound);
  auto outcome = co_await runtime::first_of(socket.async_connect(server, asio::as_tuple(asio::use_awaitable)),
                                            timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  if (outcome.index() == 1) co_return AppError::other("LSP health check timed out");
  auto [error] = std::get<0>(outcome);
  if (error) co_return AppError::other(fmt::format("LSP health check failed: {}", error.message()));
  output::debug_log(lsp_server_log, "health check passed");
  co_return Result<void>::success();
}

}  // namespace vantrel::lsp
