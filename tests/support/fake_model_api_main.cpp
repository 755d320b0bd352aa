// fake_model_api: the fake model API as a process, for the shell cases that run the agent.
//
//   fake_model_api [--script turns.json] [--log requests.jsonl]
//
// Listens on 127.0.0.1 at a port chosen by the system and prints that port alone on the first
// line of standard output. Answers POST /v1/messages from the script (a JSON array of turns, see
// fake_model_api.hpp; none: "hi" to everything) and appends each request as one JSON line
// ({"method","target","headers","body"}) to the log, flushed at once. Runs until SIGTERM or SIGINT.
#include <csignal>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>

#include "runtime/runtime.hpp"
#include "support/fake_model_api.hpp"

namespace {

int usage(const std::string& problem) {
  std::cerr << "fake_model_api: " << problem << "\nusage: fake_model_api [--script FILE] [--log FILE]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string script_path;
  std::string log_path;
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    if ((flag != "--script" && flag != "--log") || i + 1 >= argc)
      return usage("unexpected argument " + std::string(flag));
    (flag == "--script" ? script_path : log_path) = argv[++i];
  }
  vantrel::runtime::Runtime signals({.io_threads = 1, .blocking_threads = 1});
  signals.shutdown_on_signals({SIGTERM, SIGINT});

  std::vector<vantrel::testing::ModelTurn> script;
  if (!script_path.empty()) {
    std::ifstream file(script_path);
    if (!file) return usage("cannot read " + script_path);
    try {
      script = vantrel::testing::model_script_from_json(nlohmann::json::parse(file));
    } catch (const std::exception& error) {
      return usage(script_path + ": " + error.what());
    }
  }
  std::ofstream log;
  if (!log_path.empty()) {
    log.open(log_path, std::ios::out | std::ios::trunc);
    if (!log) return usage("cannot write " + log_path);
  }
  vantrel::testing::FakeModelApi model(std::move(script));
  std::mutex log_mutex;
  if (log.is_open()) {
    model.on_request([&](const vantrel::runtime::HttpRequest& request) {
      nlohmann::json headers = nlohmann::json::object();
      for (const auto& [name, value] : request.headers) headers[name] = value;
      nlohmann::json line = {
          {"method", request.method}, {"target", request.target}, {"headers", headers}, {"body", request.body}};
      std::lock_guard lock(log_mutex);
      log << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
      log.flush();
    });
  }
  std::cout << model.port() << std::endl;
  signals.shutdown_signal().wait_blocking();
  model.stop();
  return 0;
}
