#pragma once
// A bounded channel between threads or tasks and one receiving task.
//
//   auto [sender, receiver] = runtime::Channel<Command>::open(rt, 1024);
//   if (!sender.try_send(command)) log("full or closed");       // any thread, never waits
//   bool sent = co_await sender.send(command);                  // a task: waits for room
//   while (std::optional<Command> next = co_await receiver.receive()) { ... }
//
// Senders are copied freely; the channel closes for the receiver once every sender is gone and
// nothing is left (receive() then gives none). A receiver that is gone makes every send fail and
// drops what was queued. A task that must also watch something else awaits `ready()` beside it
// (runtime::first_of) and then takes the value with `try_receive()`: `ready()` takes nothing, so
// a cancelled wait loses no value.
//
// The runtime must outlive both ends.

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "runtime/task.hpp"
#include "runtime/unbounded_channel.hpp"

namespace vantrel::runtime {

class Runtime;

namespace detail {

// Doorbells of the tasks waiting for room; each wait has a doorbell of its own.
class RoomWaiters {
 public:
  explicit RoomWaiters(Runtime& runtime) : runtime_(&runtime) {}
  // A doorbell registered for one wait; the caller holds the channel's mutex.
  std::shared_ptr<Doorbell> enlist();
  // Rings every registered doorbell once and forgets them; the caller holds no lock.
  static void ring_all(std::vector<std::shared_ptr<Doorbell>> bells);
  // Takes the registered doorbells out; the caller holds the channel's mutex.
  std::vector<std::shared_ptr<Doorbell>> take() { return std::exchange(waiting_, {}); }

 private:
  Runtime* runtime_;
  std::vector<std::shared_ptr<Doorbell>> waiting_;
};

template <typename T>
struct BoundedState {
  BoundedState(Runtime& runtime, std::size_t capacity) : capacity(capacity), readable(runtime), room(runtime) {}
  std::mutex mutex;
  std::deque<T> values;
  const std::size_t capacity;
  std::size_t senders = 1;
  bool receiver_alive = true;
  Doorbell readable;
  RoomWaiters room;
};

}  // namespace detail

template <typename T>
class Channel {
 public:
  class Sender;
  class Receiver;
  struct Ends;

  // A channel that holds at most `capacity` values (at least one).
  static Ends open(Runtime& runtime, std::size_t capacity);

  class Sender {
   public:
    explicit Sender(std::shared_ptr<detail::BoundedState<T>> state) : state_(std::move(state)) {}
    Sender(const Sender& other) : state_(other.state_) {
      if (state_) {
        std::lock_guard lock(state_->mutex);
        ++state_->senders;
      }
    }
    Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
    Sender& operator=(Sender other) noexcept {
      std::swap(state_, other.state_);
      return *this;
    }
    ~Sender() { release(); }

    // Queues the value when there is room; false (and the value dropped) when the channel is
    // full or the receiver is gone. Never waits.
    bool try_send(T value) const {
      if (!state_) return false;
      {
        std::lock_guard lock(state_->mutex);
        if (!state_->receiver_alive || state_->values.size() >= state_->capacity) return false;
        state_->values.push_back(std::move(value));
      }
      state_->readable.ring();
      return true;
    }

    // Queues the value, waiting for room; false when the receiver is gone.
    Task<bool> send(T value) const {
      if (!state_) co_return false;
      for (;;) {
        std::shared_ptr<detail::Doorbell> bell;
        {
          std::lock_guard lock(state_->mutex);
          if (!state_->receiver_alive) co_return false;
          if (state_->values.size() < state_->capacity) {
            state_->values.push_back(std::move(value));
            break;
          }
          bell = state_->room.enlist();
        }
        co_await bell->wait();
      }
      state_->readable.ring();
      co_return true;
    }

   private:
    void release() {
      if (!state_) return;
      bool last = false;
      {
        std::lock_guard lock(state_->mutex);
        last = --state_->senders == 0;
      }
      if (last) state_->readable.ring();
      state_.reset();
    }

    std::shared_ptr<detail::BoundedState<T>> state_;
  };

  class Receiver {
   public:
    explicit Receiver(std::shared_ptr<detail::BoundedState<T>> state) : state_(std::move(state)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
      if (this != &other) {
        close();
        state_ = std::move(other.state_);
      }
      return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { close(); }

    // Waits until a value is queued or the channel has closed; takes nothing. Cancellable.
    Task<void> ready() {
      for (;;) {
        {
          std::lock_guard lock(state_->mutex);
          if (!state_->values.empty() || state_->senders == 0) co_return;
        }
        co_await state_->readable.wait();
      }
    }

    // The next value when one is queued.
    std::optional<T> try_receive() {
      std::optional<T> value;
      std::vector<std::shared_ptr<detail::Doorbell>> bells;
      {
        std::lock_guard lock(state_->mutex);
        if (state_->values.empty()) return std::nullopt;
        value.emplace(std::move(state_->values.front()));
        state_->values.pop_front();
        bells = state_->room.take();
      }
      detail::RoomWaiters::ring_all(std::move(bells));
      return value;
    }

    // The next value, waiting for one; none once every sender is gone and nothing is queued.
    Task<std::optional<T>> receive() {
      for (;;) {
        if (std::optional<T> value = try_receive()) co_return value;
        if (closed()) co_return std::nullopt;
        co_await ready();
      }
    }

    // Every sender is gone and nothing is queued.
    bool closed() const {
      std::lock_guard lock(state_->mutex);
      return state_->values.empty() && state_->senders == 0;
    }

   private:
    void close() {
      if (!state_) return;
      std::vector<std::shared_ptr<detail::Doorbell>> bells;
      {
        std::lock_guard lock(state_->mutex);
        state_->receiver_alive = false;
        state_->values.clear();
        bells = state_->room.take();
      }
      detail::RoomWaiters::ring_all(std::move(bells));
      state_.reset();
    }

    std::shared_ptr<detail::BoundedState<T>> state_;
  };

  struct Ends {
    Sender sender;
    Receiver receiver;
  };
};

template <typename T>
typename Channel<T>::Ends Channel<T>::open(Runtime& runtime, std::size_t capacity) {
  auto state = std::make_shared<detail::BoundedState<T>>(runtime, capacity == 0 ? 1 : capacity);
  return Ends{Sender(state), Receiver(state)};
}

}  // namespace vantrel::runtime
