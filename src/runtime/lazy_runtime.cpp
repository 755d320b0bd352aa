/*
 * Builds one Runtime on demand and shares it, holding a mutex across both the check and the build
 * so that concurrent first callers get the same object.
 */
#include "runtime/lazy_runtime.hpp"

#include <stdexcept>
#include <string>

namespace vantrel::runtime {

LazyRuntime::LazyRuntime(RuntimeOptions options) : options_(options) {}

LazyRuntime::~LazyRuntime() = default;

Runtime& LazyRuntime::get() {
  return get(options_);
}

Runtime& LazyRuntime::get(const RuntimeOptions& options) {
  std::lock_guard lock(mutex_);
  if (runtime_) return *runtime_;
  try {
    // If construction throws, the assignment never happens, so runtime_ stays null and a later
    // get() can build again.
    runtime_ = std::make_unique<Runtime>(options);
  } catch (const std::exception& error) {
    throw std::runtime_error(std::string("Failed building the Runtime: ") + error.what());
  }
  return *runtime_;
}

bool LazyRuntime::built() const {
  std::lock_guard lock(mutex_);
  return runtime_ != nullptr;
}

}  // namespace vantrel::runtime
