#pragma once
// An unbounded channel between threads or tasks and one receiving task: a send never waits and
// fails only when the receiver is gone; the receiver awaits the next value, and learns that the
// channel has closed once every sender is gone and nothing is left.
//
//   auto [sender, receiver] = runtime::unbounded_channel<Plan>(rt);
//   std::thread([sender] { sender.send(plan); }).detach();      // any thread, never blocks
//   while (std::optional<Plan> next = co_await receiver.receive()) { ... }
//
// Senders are copied freely; the receiver is moved, never copied. The runtime must outlive both.

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "runtime/task.hpp"

namespace vantrel::runtime {

class Runtime;

namespace detail {

// Wakes the one waiting receiver; a ring with nobody waiting is kept until the next wait.
class Doorbell {
 public:
  explicit Doorbell(Runtime& runtime);
  ~Doorbell();
  Doorbell(const Doorbell&) = delete;
  Doorbell& operator=(const Doorbell&) = delete;
  void ring();
  Task<void> wait();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

template <typename T>
struct ChannelState {
  explicit ChannelState(Runtime& runtime) : doorbell(runtime) {}
  std::mutex mutex;
  std::deque<T> values;
  std::size_t senders = 1;
  bool receiver_alive = true;
  Doorbell doorbell;
};

}  // namespace detail

template <typename T>
class UnboundedSender {
 public:
  explicit UnboundedSender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  UnboundedSender(const UnboundedSender& other) : state_(other.state_) {
    if (state_) {
      std::lock_guard lock(state_->mutex);
      ++state_->senders;
    }
  }
  UnboundedSender(UnboundedSender&& other) noexcept : state_(std::move(other.state_)) {}
  UnboundedSender& operator=(UnboundedSender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~UnboundedSender() { release(); }

  // Queues the value; false (and the value dropped) when the receiver is gone.
  bool send(T value) const {
    if (!state_) return false;
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->receiver_alive) return false;
      state_->values.push_back(std::move(value));
    }
    state_->doorbell.ring();
    return true;
  }

 private:
  void release() {
    if (!state_) return;
    bool last = false;
    {
      std::lock_guard lock(state_->mutex);
      last = --state_->senders == 0;
    }
    if (last) state_->doorbell.ring();
    state_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <typename T>
class UnboundedReceiver {
 public:
  explicit UnboundedReceiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  UnboundedReceiver(UnboundedReceiver&&) noexcept = default;
  UnboundedReceiver& operator=(UnboundedReceiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  UnboundedReceiver(const UnboundedReceiver&) = delete;
  UnboundedReceiver& operator=(const UnboundedReceiver&) = delete;
  ~UnboundedReceiver() { close(); }

  // The next value, waiting for one; none once every sender is gone and nothing is queued.
  // One receive at a time.
  Task<std::optional<T>> receive() {
    for (;;) {
      if (std::optional<T> value = try_receive()) co_return value;
      {
        std::lock_guard lock(state_->mutex);
        if (state_->values.empty() && state_->senders == 0) co_return std::nullopt;
      }
      co_await state_->doorbell.wait();
    }
  }

  // Returns once a value is queued or every sender is gone; takes nothing, so a task can await it
  // beside a timer (runtime::first_of) and then call try_receive().
  Task<void> ready() {
    for (;;) {
      {
        std::lock_guard lock(state_->mutex);
        if (!state_->values.empty() || state_->senders == 0) co_return;
      }
      co_await state_->doorbell.wait();
    }
  }

  // Whether every sender is gone and nothing is left.
  bool closed() const {
    std::lock_guard lock(state_->mutex);
    return state_->values.empty() && state_->senders == 0;
  }

  // Refuses every later send and drops what is queued.
  void close() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->receiver_alive = false;
    state_->values.clear();
  }

  // The next value when one is queued.
  std::optional<T> try_receive() {
    std::lock_guard lock(state_->mutex);
    if (state_->values.empty()) return std::nullopt;
    std::optional<T> value(std::move(state_->values.front()));
    state_->values.pop_front();
    return value;
  }

 private:
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <typename T>
std::pair<UnboundedSender<T>, UnboundedReceiver<T>> unbounded_channel(Runtime& runtime) {
  auto state = std::make_shared<detail::ChannelState<T>>(runtime);
  return {UnboundedSender<T>(state), UnboundedReceiver<T>(state)};
}

}  // namespace vantrel::runtime
