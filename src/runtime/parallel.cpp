/*
 * Runs a list of void tasks side by side as one Asio parallel group, until one succeeds
 * (run_first_of) or until all finish or one throws (run_all_of). Each entry point derives a strand
 * from its caller's executor and spawns an inner coroutine on it, which launches the branches on
 * that same strand and awaits the group. The group yields the order of completion and one
 * exception pointer per branch; no branch values pass through here.
 */
#include "runtime/parallel.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vantrel::runtime::detail {

namespace asio = boost::asio;

namespace {

using GroupOp =
    decltype(asio::co_spawn(std::declval<asio::any_io_executor>(), std::declval<Task<void>>(), asio::deferred));

// The caller's strand, or a new strand of the caller's executor.
asio::any_io_executor group_strand(const asio::any_io_executor& caller) {
  // target() matches the exact stored type, so only these two strand types are recognised; any
  // other executor is wrapped in a new strand.
  if (caller.target<asio::strand<asio::io_context::executor_type>>() != nullptr ||
      caller.target<asio::strand<asio::any_io_executor>>() != nullptr) {
    return caller;
  }
  return asio::make_strand(caller);
}

std::vector<GroupOp> spawned_on(const asio::any_io_executor& strand, std::vector<Task<void>>& branches) {
  std::vector<GroupOp> ops;
  ops.reserve(branches.size());
  // With deferred, co_spawn only packages the branch; it starts when the group is launched by
  // async_wait.
  for (Task<void>& branch : branches) ops.push_back(asio::co_spawn(strand, std::move(branch), asio::deferred));
  return ops;
}

// Runs on `strand`: the group's completion handler and every branch's steps take turns there.
Task<std::size_t> race_on(asio::any_io_executor strand, std::vector<Task<void>> branches) {
  auto [order, failures] = co_await asio::experimental::make_parallel_group(spawned_on(strand, branches))
                               .async_wait(asio::experimental::wait_for_one_success(), asio::use_awaitable);
  // order holds branch indexes by completion time, while failures is indexed by branch. With order
  // {2, 0, 1} and only failures[2] set, the result is 0.
  for (std::size_t index : order) {
    if (!failures[index]) co_return index;
  }
  std::rethrow_exception(failures[order.front()]);
}

Task<void> join_on(asio::any_io_executor strand, std::vector<Task<void>> branches) {
  auto [order, failures] = co_await asio::experimental::make_parallel_group(spawned_on(strand, branches))
                               .async_wait(asio::experimental::wait_for_one_error(), asio::use_awaitable);
  // Searching in completion order finds the original exception first; going by branch index could
  // instead report a branch that failed only because it was cancelled.
  for (std::size_t index : order) {
    if (failures[index]) std::rethrow_exception(failures[index]);
  }
}

}  // namespace

Task<std::size_t> run_first_of(std::vector<Task<void>> branches) {
  asio::any_io_executor strand = group_strand(co_await asio::this_coro::executor);
  co_return co_await asio::co_spawn(strand, race_on(strand, std::move(branches)), asio::use_awaitable);
}

Task<void> run_all_of(std::vector<Task<void>> branches) {
  asio::any_io_executor strand = group_strand(co_await asio::this_coro::executor);
  co_await asio::co_spawn(strand, join_on(strand, std::move(branches)), asio::use_awaitable);
}

}  // namespace vantrel::runtime::detail
