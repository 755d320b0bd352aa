#pragma once
// The process's runtime, built the first time something asks for it.
//
// Most commands never need one: help, the version, the completion scripts, a command-line error
// and the commands that only talk to the service synchronously. Building the runtime starts its
// I/O and blocking threads, so a process that never asks for it starts no threads at all.
//
//   runtime::LazyRuntime runtime(options);   // nothing started yet
//   ...
//   runtime.get().spawn(task);               // the first call builds it (and may throw)

#include <memory>
#include <mutex>

#include "runtime/runtime.hpp"

namespace vantrel::runtime {

class LazyRuntime {
 public:
  explicit LazyRuntime(RuntimeOptions options = {});
  // Stops and joins the runtime when it was built.
  ~LazyRuntime();
  LazyRuntime(const LazyRuntime&) = delete;
  LazyRuntime& operator=(const LazyRuntime&) = delete;

  // The runtime, built on the first call (from any thread; the others wait for it). A failure to
  // build it is thrown to the caller ("Failed building the Runtime: …"), and the next call tries
  // again.
  Runtime& get();
  // The same, built with `options` instead of the ones given at construction when this call is
  // the first: a command that needs a runtime of another size (a language server) asks for it
  // this way. A runtime already built is returned as it is.
  Runtime& get(const RuntimeOptions& options);
  bool built() const;

 private:
  RuntimeOptions options_;
  mutable std::mutex mutex_;
  std::unique_ptr<Runtime> runtime_;
};

}  // namespace vantrel::runtime
