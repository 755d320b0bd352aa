#pragma once
// Tasks awaited side by side: the first of several to finish, or all of them.
//
//   auto first = co_await runtime::first_of(read_request(), shutdown.wait());
//   if (first.index() == 1) co_return;            // the shutdown came first; the read was cancelled
//   Request request = std::get<0>(std::move(first));
//
//   auto [sent, received] = co_await runtime::all_of(write_all(), read_all());
//
// These are the only way tasks of this program await a parallel group. The branches run on one
// strand: the caller's own when it runs on a strand (every task the runtime spawns does), or a
// new strand of the caller's executor. So no two branches ever run at the same time, and a
// branch that finishes cancels the others from that strand while none of them runs. (A group
// whose branches completed on different I/O threads at the same moment cancelled one branch
// while another thread was freeing it.)
//
// first_of: the first branch to finish without throwing wins and the others are cancelled (their
// awaited operations fail with operation_aborted, or throw if they do not take errors as
// values); it returns once every branch has ended, with the winner's index and value (void gives
// std::monostate). When every branch throws, it rethrows what the first to end threw.
//
// all_of: waits for every branch and returns their values in order. The first branch to throw
// cancels the others, and its exception is rethrown once they have ended.

#include <cstddef>
#include <exception>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "runtime/task.hpp"

namespace vantrel::runtime {

// What a branch of type Task<T> gives: T, or std::monostate for Task<void>.
template <typename T>
using BranchValue = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

namespace detail {

// Runs the branches as one group on a strand; gives the index of the first to finish without
// throwing.
Task<std::size_t> run_first_of(std::vector<Task<void>> branches);
// Runs the branches as one group on a strand until all have finished or one has thrown.
Task<void> run_all_of(std::vector<Task<void>> branches);

template <typename T>
Task<void> into_slot(Task<T> task, std::optional<BranchValue<T>>& slot) {
  if constexpr (std::is_void_v<T>) {
    co_await std::move(task);
    slot.emplace();
  } else {
    slot.emplace(co_await std::move(task));
  }
}

template <typename Slots, std::size_t... I, typename... T>
std::vector<Task<void>> branches_into(Slots& slots, std::index_sequence<I...>, Task<T>... tasks) {
  std::vector<Task<void>> branches;
  branches.reserve(sizeof...(T));
  (branches.push_back(into_slot(std::move(tasks), std::get<I>(slots))), ...);
  return branches;
}

template <typename Variant, typename Slots, std::size_t... I>
Variant take_winner(std::size_t winner, Slots& slots, std::index_sequence<I...>) {
  std::optional<Variant> result;
  ((winner == I ? static_cast<void>(result.emplace(std::in_place_index<I>, std::move(*std::get<I>(slots))))
                : static_cast<void>(0)),
   ...);
  return std::move(*result);
}

}  // namespace detail

template <typename... T>
requires(sizeof...(T) >= 2) Task<std::variant<BranchValue<T>...>> first_of(Task<T>... tasks) {
  // The slots live in this frame, which outlives the group: it returns after every branch ended.
  std::tuple<std::optional<BranchValue<T>>...> slots;
  const std::size_t winner =
      co_await detail::run_first_of(detail::branches_into(slots, std::index_sequence_for<T...>(), std::move(tasks)...));
  co_return detail::take_winner<std::variant<BranchValue<T>...>>(winner, slots, std::index_sequence_for<T...>());
}

template <typename... T>
requires(sizeof...(T) >= 2) Task<std::tuple<BranchValue<T>...>> all_of(Task<T>... tasks) {
  std::tuple<std::optional<BranchValue<T>>...> slots;
  co_await detail::run_all_of(detail::branches_into(slots, std::index_sequence_for<T...>(), std::move(tasks)...));
  co_return std::apply([](auto&... slot) { return std::tuple<BranchValue<T>...>(std::move(*slot)...); }, slots);
}

}  // namespace vantrel::runtime
