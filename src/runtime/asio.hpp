#pragma once
// Access to the Asio objects behind a Runtime, for .cpp files that build on Asio directly
// (sockets, timers, signal sets). Never include this from a header: keeping Asio out of headers
// keeps most of the build fast.

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "runtime/runtime.hpp"

namespace vantrel::runtime {

struct RuntimeAccess {
  // The io_context that the I/O threads drive. Work started on it runs on those threads.
  static boost::asio::io_context& io_context(Runtime& runtime);
  // The pool of blocking threads.
  static boost::asio::thread_pool& blocking_pool(Runtime& runtime);
};

}  // namespace vantrel::runtime
