#pragma once
// The finalisation's progress: its thread sends step numbers (0 to 6, 6 the last), the interface
// takes them without waiting. Sends never block and a send after the receiver is gone is
// harmless.
//
//   auto [sender, receiver] = tui::progress_channel();
//   std::thread([sender] { sender.send(0); ... sender.send(6); }).detach();
//   while (auto step = receiver.try_receive()) show(*step);

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace vantrel::tui {

inline constexpr std::uint8_t last_progress_step = 6;

class ProgressQueue {
 public:
  void push(std::uint8_t step) {
    const std::lock_guard lock(mutex_);
    steps_.push_back(step);
  }
  std::optional<std::uint8_t> pop() {
    const std::lock_guard lock(mutex_);
    if (steps_.empty()) return std::nullopt;
    const std::uint8_t step = steps_.front();
    steps_.pop_front();
    return step;
  }

 private:
  std::mutex mutex_;
  std::deque<std::uint8_t> steps_;
};

struct ProgressSender {
  std::shared_ptr<ProgressQueue> queue;
  void send(std::uint8_t step) const { queue->push(step); }
};

struct ProgressReceiver {
  std::shared_ptr<ProgressQueue> queue;
  std::optional<std::uint8_t> try_receive() const { return queue->pop(); }
};

inline std::pair<ProgressSender, ProgressReceiver> progress_channel() {
  auto queue = std::make_shared<ProgressQueue>();
  return {ProgressSender{queue}, ProgressReceiver{queue}};
}

}  // namespace vantrel::tui
