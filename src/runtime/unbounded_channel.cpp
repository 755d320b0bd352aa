#include "runtime/unbounded_channel.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "runtime/asio.hpp"

namespace vantrel::runtime::detail {

namespace asio = boost::asio;

namespace {

// The waiter's completion handler, type-erased without touching its cancellation slot (Asio's own
// type-erased handler installs a handler of its own there).
using Resume = std::function<void(boost::system::error_code)>;

template <typename Handler>
Resume erased(Handler handler) {
  auto shared = std::make_shared<Handler>(std::move(handler));
  return [shared](boost::system::error_code error) { std::move (*shared)(error); };
}

// The one waiting receiver: where it resumes and how.
struct Waiter {
  std::uint64_t id = 0;
  asio::any_io_executor executor;
  Resume resume;
};

void resume_with(Waiter waiter, boost::system::error_code error) {
  asio::post(waiter.executor, [resume = std::move(waiter.resume), error]() mutable { std::move(resume)(error); });
}

}  // namespace

// A flag and the waiter, under one lock: a ring either finds the waiter or leaves the flag for the
// next wait, and a wait either takes the flag or registers, never in between. (Not an Asio channel
// of one slot: in Boost 1.81 a cancelled receive leaves it refusing the next send, losing a ring.)
struct Doorbell::Impl : std::enable_shared_from_this<Impl> {
  explicit Impl(Runtime& runtime) : io(RuntimeAccess::io_context(runtime)) {}

  // Takes the waiter out (only wait number `id`, when given), to be resumed without the lock.
  std::optional<Waiter> take_waiter(std::optional<std::uint64_t> id = std::nullopt) {
    std::optional<Waiter> taken;
    std::lock_guard lock(mutex);
    if (waiter && (!id || waiter->id == *id)) taken.swap(waiter);
    return taken;
  }

  asio::io_context& io;
  std::mutex mutex;
  bool rung = false;
  std::optional<Waiter> waiter;
  std::uint64_t next_id = 0;
};

Doorbell::Doorbell(Runtime& runtime) : impl_(std::make_shared<Impl>(runtime)) {}

Doorbell::~Doorbell() {
  if (std::optional<Waiter> waiting = impl_->take_waiter())
    resume_with(std::move(*waiting), asio::error::operation_aborted);
}

void Doorbell::ring() {
  std::optional<Waiter> waiting;
  {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->waiter) {
      impl_->rung = true;
      return;
    }
    waiting.swap(impl_->waiter);
  }
  resume_with(std::move(*waiting), {});
}

Task<void> Doorbell::wait() {
  // The initiation captures a plain pointer: g++ 12 destroys a temporary argument of a co_await
  // expression twice, which a captured shared_ptr does not survive. The bell outlives its waits.
  Impl* const impl = impl_.get();
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(boost::system::error_code)>(
      [impl](auto handler) {
        asio::any_io_executor executor = asio::get_associated_executor(handler, impl->io.get_executor());
        auto slot = asio::get_associated_cancellation_slot(handler);
        {
          std::lock_guard lock(impl->mutex);
          if (!impl->rung) {
            const std::uint64_t id = ++impl->next_id;
            // A cancellation reaches only this wait: a ring may resume it, or a later wait replace
            // it, before the cancellation arrives. Nothing of this frame is touched once the
            // waiter is published: a ring on another thread may resume the task at once.
            if (slot.is_connected()) {
              slot.assign([owner_ref = impl->weak_from_this(), id](asio::cancellation_type_t type) {
                if (type == asio::cancellation_type::none) return;
                std::shared_ptr<Impl> owner = owner_ref.lock();
                if (!owner) return;
                if (std::optional<Waiter> cancelled = owner->take_waiter(id)) {
                  resume_with(std::move(*cancelled), asio::error::operation_aborted);
                }
              });
            }
            impl->waiter = Waiter{id, std::move(executor), erased(std::move(handler))};
            return;
          }
          impl->rung = false;
        }
        if (slot.is_connected()) slot.clear();
        resume_with(Waiter{0, std::move(executor), erased(std::move(handler))}, {});
      },
      asio::use_awaitable);
}

}  // namespace vantrel::runtime::detail
