#pragma once
// Coroutine tasks of the shared runtime.
//
// A `Task<T>` is a Boost.Asio awaitable: a lazy coroutine that runs once it is spawned on the
// runtime (Runtime::spawn) or awaited by another task. Only this light header is needed to write
// tasks; the Asio machinery that drives them stays in the runtime's .cpp files.

#include <boost/asio/awaitable.hpp>
#include <chrono>

namespace vantrel::runtime {

template <typename T = void>
using Task = boost::asio::awaitable<T>;

// Suspends the calling task for `duration` without holding a thread. Throws
// boost::system::system_error (operation_aborted) when the task is cancelled, for instance
// when the HTTP server drops the connection whose request the task is answering.
Task<void> sleep_for(std::chrono::steady_clock::duration duration);

}  // namespace vantrel::runtime
