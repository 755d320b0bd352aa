// otlp_probe: a session's OTLP receiver alone, as a process, for the shell cases of the telemetry
// receiver and the exporters that post to it (the real agent, an OpenTelemetry SDK).
//
//   otlp_probe [--env FILE]
//
// Starts the receiver on 127.0.0.1 (port chosen by the system) with a fresh telemetry state and
// no forwarder, and prints the port alone on the first line of standard output. With --env, writes
// the exporter environment for it (telemetry_env), one NAME=VALUE a line. On SIGTERM or SIGINT it
// stops the receiver (requests in progress finish first), prints the state as one line of JSON and
// exits 0.
#include <csignal>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>

#include "runtime/runtime.hpp"
#include "session/telemetry_handle.hpp"

namespace {

int usage(const std::string& problem) {
  std::cerr << "otlp_probe: " << problem << "\nusage: otlp_probe [--env FILE]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vantrel;
  std::string env_path;
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    if (flag != "--env") return usage("unexpected argument " + std::string(flag));
    if (i + 1 >= argc) return usage("missing value for --env");
    env_path = argv[++i];
  }
  runtime::Runtime rt({.io_threads = 2, .blocking_threads = 1});
  rt.shutdown_on_signals({SIGTERM, SIGINT});
  session::TelemetryHandle handle = session::TelemetryHandle::create(rt);
  session::start_telemetry_receiver(rt, handle);
  if (!env_path.empty()) {
    std::ofstream env(env_path, std::ios::out | std::ios::trunc);
    for (const auto& [name, value] : session::telemetry_env(handle)) env << name << '=' << value << '\n';
    if (!env.flush()) return usage("cannot write " + env_path);
  }
  std::cout << handle.port << std::endl;
  rt.shutdown_signal().wait_blocking();
  handle.shutdown.reset();
  std::cout << session::telemetry_state_json(handle.state->snapshot()).dump() << std::endl;
  return 0;
}
