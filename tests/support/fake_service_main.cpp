// fake_service: the fake hosted service as a process, for the end-to-end shell cases.
//
//   fake_service --routes routes.json [--log requests.jsonl]
//
// Listens on 127.0.0.1 at a port chosen by the system and prints that port alone on the first
// line of standard output. Answers from the routes file (format: tests/support/README.md) and
// appends each request as one JSON line (CapturedRequest::to_json) to the log file, flushed at
// once. Runs until SIGTERM or SIGINT.
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <string_view>

#include "runtime/runtime.hpp"
#include "support/fake_service.hpp"

namespace {

struct Arguments {
  std::string routes;
  std::string log;
};

int usage(const std::string& problem) {
  std::cerr << "fake_service: " << problem << "\nusage: fake_service --routes FILE [--log FILE]\n";
  return 2;
}

bool parse(int argc, char** argv, Arguments& arguments, std::string& problem) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    if ((flag != "--routes" && flag != "--log") || i + 1 >= argc) {
      problem = "unexpected argument " + std::string(flag);
      return false;
    }
    (flag == "--routes" ? arguments.routes : arguments.log) = argv[++i];
  }
  if (arguments.routes.empty()) problem = "--routes is required";
  return problem.empty();
}

}  // namespace

int main(int argc, char** argv) {
  Arguments arguments;
  std::string problem;
  if (!parse(argc, argv, arguments, problem)) return usage(problem);

  // Watches SIGTERM and SIGINT; set up before anything else can be interrupted.
  vantrel::runtime::Runtime signals({.io_threads = 1, .blocking_threads = 1});
  signals.shutdown_on_signals({SIGTERM, SIGINT});

  std::ofstream log;
  if (!arguments.log.empty()) {
    log.open(arguments.log, std::ios::out | std::ios::trunc);
    if (!log) return usage("cannot write " + arguments.log);
  }

  vantrel::testing::FakeService fake;
  try {
    fake.load_routes_file(arguments.routes);
  } catch (const std::exception& error) {
    std::cerr << "fake_service: " << error.what() << "\n";
    return 2;
  }
  if (log.is_open()) {
    fake.on_request([&log](const vantrel::testing::CapturedRequest& request) {
      log << request.to_json().dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
      log.flush();
    });
  }

  std::cout << fake.port() << std::endl;
  signals.shutdown_signal().wait_blocking();
  fake.stop();
  return 0;
}
