#include "main/entry.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <thread>

#include "errors/app_error.hpp"
#include "main/crash_setup.hpp"
#include "main/dispatcher.hpp"
#include "output/color.hpp"
#include "runtime/runtime.hpp"
#include "services/crash/process_end.hpp"
#include "services/crash/reporter.hpp"

namespace vantrel::main {
namespace {

constexpr int success_status = 0;
constexpr int failure_status = 1;
constexpr int cancelled_status = 130;

int conclude_error(const AppError& error, std::ostream& errors) {
  if (error.is(AppError::Kind::Cancelled)) return cancelled_status;
  services::crash::capture_error(error);
  errors << error_line(error.message());
  return failure_status;
}

int conclude_internal_failure(const std::exception_ptr& failure, std::ostream& errors) {
  services::crash::capture_exception(failure, services::crash::Level::Fatal);
  std::string what = "unknown exception";
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    what = error.what();
  } catch (...) {
  }
  errors << error_line("Internal error: " + what);
  return failure_status;
}

// One worker per core for the tasks that commands spawn; blocking work has its own pool.
runtime::RuntimeOptions runtime_options() {
  runtime::RuntimeOptions options;
  options.io_threads = std::max(1u, std::thread::hardware_concurrency());
  return options;
}

}  // namespace

std::string error_line(std::string_view message) {
  const output::Style red{.color = output::Color::Red};
  return output::paint("✗", red) + " " + output::paint(message, red) + "\n";
}

int conclude(const std::exception_ptr& failure, std::ostream& errors) {
  if (!failure) return success_status;
  try {
    std::rethrow_exception(failure);
  } catch (const AppError& error) {
    return conclude_error(error, errors);
  } catch (...) {
    return conclude_internal_failure(failure, errors);
  }
}

void run_process(int argc, const char* const* argv) {
  std::unique_ptr<runtime::Runtime> runtime;
  try {
    runtime = std::make_unique<runtime::Runtime>(runtime_options());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "Failed building the Runtime: %s\n", error.what());
    std::_Exit(failure_status);
  }
  // Kept for the rest of the process, which ends without releasing it.
  const services::crash::Guard crash_reporting = init_crash_reporting();

  CommandContext context{*runtime};
  std::exception_ptr failure;
  try {
    run(argc, argv, default_dispatch_table(), context);
  } catch (...) {
    failure = std::current_exception();
  }
  services::end_process(conclude(failure, std::cerr));
}

}  // namespace vantrel::main
