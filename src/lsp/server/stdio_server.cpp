// The server of one client over standard input and output.

#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "lsp/backend/backend_state.hpp"
#include "lsp/server/connection.hpp"
#include "lsp/server/lsp_server.hpp"

namespace vantrel::lsp {

using runtime::Task;

namespace {

// Plain blocking reads and writes, each handed to the blocking pool, so that the descriptors
// may be of any kind, even a regular file that Asio's reactor would refuse.
class DescriptorStream final : public ByteStream {
 public:
  DescriptorStream(runtime::Runtime& runtime, int input, int output)
      : runtime_(runtime), input_(input), output_(output) {}

  Task<std::size_t> read_some(std::span<char> buffer) override {
    co_return co_await runtime_.run_blocking([&]() -> std::size_t {
      for (;;) {
        ssize_t count = ::read(input_, buffer.data(), buffer.size());
        if (count >= 0) return static_cast<std::size_t>(count);
        if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "read");
      }
    });
  }

  Task<void> write_all(std::string_view bytes) override {
    co_await runtime_.run_blocking([&] {
      while (!bytes.empty()) {
        ssize_t count = ::write(output_, bytes.data(), bytes.size());
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) throw std::system_error(errno, std::generic_category(), "write");
        bytes.remove_prefix(static_cast<std::size_t>(count));
      }
    });
  }

 private:
  runtime::Runtime& runtime_;
  int input_;
  int output_;
};

}  // namespace

Task<void> serve_stdio(runtime::Runtime& runtime, int input_fd, int output_fd) {
  DescriptorStream stream(runtime, input_fd, output_fd);
  co_await serve_stream(runtime, stream, BackendStateSlot());
}

}  // namespace vantrel::lsp
