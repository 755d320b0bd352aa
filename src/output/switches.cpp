/*
 * Keeps two independent process-wide flags in atomics, so threads may read them without a lock;
 * both start off and can only be turned on.
 */
#include "output/switches.hpp"

#include <atomic>

namespace vantrel::output {

namespace {
std::atomic<bool> color_disabled_switch{false};
std::atomic<bool> plain_output_switch{false};
}  // namespace

void disable_colors() {
  color_disabled_switch.store(true);
}
bool colors_disabled() {
  return color_disabled_switch.load();
}

void enable_plain_output() {
  plain_output_switch.store(true);
}
bool plain_output() {
  return plain_output_switch.load();
}

}  // namespace vantrel::output
