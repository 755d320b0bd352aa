/*
 * Walks the calling thread's stack with backtrace and uses dladdr to turn the addresses it keeps
 * into a module name and an offset.
 */
#include "services/crash/stack_trace.hpp"

#include <dlfcn.h>
#include <execinfo.h>

#include <array>
#include <cstdint>
#include <string_view>

namespace vantrel::services::crash {
namespace {

// Deeper stacks lose their outermost frames, since backtrace stops at this many.
constexpr int max_frames = 64;

std::string_view file_name(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

StackFrame describe(void* address) {
  const auto raw = reinterpret_cast<std::uintptr_t>(address);
  Dl_info info{};
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return StackFrame{std::string(1, '?'), raw};
  // The offset from the load base stays the same wherever the loader puts the module:
  // 0x7f0000001234 in a module loaded at 0x7f0000000000 gives 0x1234.
  return StackFrame{std::string(file_name(info.dli_fname)), raw - reinterpret_cast<std::uintptr_t>(info.dli_fbase)};
}

}  // namespace

std::vector<StackFrame> capture_stack(std::size_t skip) {
  std::array<void*, max_frames> addresses{};
  const int count = backtrace(addresses.data(), max_frames);
  std::vector<StackFrame> frames;
  // Frame 0 is this function.
  for (int i = 1 + static_cast<int>(skip); i < count; ++i) frames.push_back(describe(addresses[i]));
  return frames;
}

}  // namespace vantrel::services::crash
