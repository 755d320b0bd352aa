/*
 * Each wait for room gets its own doorbell, listed until the channel takes the list and rings it.
 */
#include "runtime/channel.hpp"

namespace vantrel::runtime::detail {

std::shared_ptr<Doorbell> RoomWaiters::enlist() {
  auto bell = std::make_shared<Doorbell>(*runtime_);
  waiting_.push_back(bell);
  return bell;
}

void RoomWaiters::ring_all(std::vector<std::shared_ptr<Doorbell>> bells) {
  for (const auto& bell : bells) bell->ring();
}

}  // namespace vantrel::runtime::detail
