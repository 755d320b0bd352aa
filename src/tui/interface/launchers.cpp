#include "tui/interface/launchers.hpp"

#include <memory>
#include <variant>

#include "errors/app_error.hpp"

namespace vantrel::tui {

namespace {

// run_async's outcome or its failure as a value. The failure is copied on the runtime's thread:
// an exception handed through the task's future could be freed there while this thread reads it.
runtime::Task<std::variant<RunOutcome, AppError>> settled(runtime::Runtime& rt, SessionLaunchContext context,
                                                          RunAsyncOptions options) {
  try {
    co_return co_await run_async(rt, std::move(context), std::move(options));
  } catch (const AppError& error) {
    co_return error;
  } catch (const std::exception& error) {
    co_return AppError::other(error.what());
  }
}

}  // namespace

RunOutcome run_with_session(SessionLaunchContext context, runtime::Runtime* runtime, RunAsyncOptions options) {
  std::unique_ptr<runtime::Runtime> own;
  if (runtime == nullptr) {
    try {
      own = std::make_unique<runtime::Runtime>();
    } catch (const std::exception& error) {
      throw AppError::terminal(error.what());
    }
    runtime = own.get();
  }
  std::variant<RunOutcome, AppError> result =
      runtime->block_on(settled(*runtime, std::move(context), std::move(options)));
  if (auto* outcome = std::get_if<RunOutcome>(&result)) return std::move(*outcome);
  const AppError& error = std::get<AppError>(result);
  if (error.is(AppError::Kind::Terminal) || error.is(AppError::Kind::Cancelled)) throw error;
  throw AppError::terminal(error.message());
}

std::int32_t run_standalone(SessionLaunchContext context, runtime::Runtime* runtime, RunAsyncOptions options) {
  return run_with_session(std::move(context), runtime, std::move(options)).exit_code;
}

}  // namespace vantrel::tui
