#pragma once
// What the end of a session left behind: the events and transcript turns its last uploads could
// not deliver, the events dropped while it ran (already reported to the service), and whether the
// service session could be ended. Every way a session ends (headless, the full-screen interface,
// the sidecar) gives one, and the launch says what was lost from it.
//
//   SessionDelivery delivery = co_await shutdown_ops::finalize_session(...);
//   if (!delivery.complete()) ... "Upload to the service failed" ...
//
// A DeliverySlot hands it from a finalisation that runs on a thread of its own (the interface's)
// to whoever reports it; empty means the finalisation never got that far.

#include <cstdint>
#include <mutex>
#include <optional>

namespace vantrel::session {

struct SessionDelivery {
  std::uint64_t undelivered_events = 0;
  std::uint64_t undelivered_turns = 0;
  std::uint64_t dropped_events = 0;  // dropped while the session ran, reported to the service
  bool ended = true;                 // the service session was ended (or there was none)
  bool complete() const { return undelivered_events == 0 && undelivered_turns == 0 && ended; }
  bool operator==(const SessionDelivery&) const = default;
};

class DeliverySlot {
 public:
  void set(const SessionDelivery& delivery) {
    std::lock_guard lock(mutex_);
    delivery_ = delivery;
  }
  std::optional<SessionDelivery> get() const {
    std::lock_guard lock(mutex_);
    return delivery_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<SessionDelivery> delivery_;
};

}  // namespace vantrel::session
