#include "runtime/unbounded_channel.hpp"

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include "runtime/asio.hpp"

namespace vantrel::runtime::detail {

namespace asio = boost::asio;

struct Doorbell::Impl {
  explicit Impl(Runtime& runtime) : bell(RuntimeAccess::io_context(runtime), 1) {}
  // Room for one ring: rings while one is pending fold into it.
  asio::experimental::concurrent_channel<void(boost::system::error_code)> bell;
};

Doorbell::Doorbell(Runtime& runtime) : impl_(std::make_unique<Impl>(runtime)) {}
Doorbell::~Doorbell() = default;

void Doorbell::ring() {
  impl_->bell.try_send(boost::system::error_code());
}

Task<void> Doorbell::wait() {
  co_await impl_->bell.async_receive(asio::use_awaitable);
}

}  // namespace vantrel::runtime::detail
