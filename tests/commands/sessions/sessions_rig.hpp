#pragma once

// The session commands run in process against the fake service: a private home signed in through
// VANTREL_TOKEN, a working directory outside any repository, a fixed clock and a terminal that
// keeps what is written. The client's debug lines are kept too.

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "commands/program/program.hpp"
#include "errors/app_error.hpp"
#include "json/date_time.hpp"
#include "output/terminal.hpp"
#include "runtime/lazy_runtime.hpp"
#include "services/client/api_client.hpp"
#include "services/sign_in/auth_manager.hpp"
#include "support/fake_service.hpp"
#include "support/scoped_cwd.hpp"
#include "support/temp_env.hpp"

namespace vantrel::testing {}

namespace vantrel::commands::sessions::testing {

// The program's test rig (tests/support, namespace vantrel::testing) answers to testing:: here
// too, so that a test names both alike whichever of them its unit declares first.
using namespace ::vantrel::testing;

inline constexpr std::string_view kNow = "2026-02-10T12:00:00Z";
inline constexpr std::string_view kSessionsPath = "/api/v1/o1/sessions";

class SessionsRig : public ::testing::Test {
 protected:
  SessionsRig() {
    home.set_env("VANTREL_API_URL", fake.url());
    home.set_env("VANTREL_WEB_URL", "http://web.test");
    home.set_env("VANTREL_TOKEN", "tok");
  }

  // The memberships answer: one organisation "acme" with id "o1".
  void one_membership() {
    fake.on("GET", "/api/v1/organizations").reply(200, R"({"data":[{"id":"o1","name":"Acme","slug":"acme"}]})");
  }

  CommandContext context() {
    return CommandContext{.runtime = runtime,
                          .terminal = terminal,
                          .connect =
                              [this] {
                                services::ApiClientOptions options;
                                options.base_url = fake.url();
                                options.debug_log = [this](std::string_view component, std::string_view message) {
                                  debug_lines.push_back(std::string(component) + ": " + std::string(message));
                                };
                                auto client = services::ApiClient::create(std::move(options));
                                auto auth = services::AuthManager::create_installed(client);
                                return ServiceConnection{client, auth};
                              },
                          .now = [] { return json::parse_rfc3339(kNow).value.time_point(); }};
  }

  // Runs the command line (without the program name) as the program does; what it printed.
  std::string run(const std::string& line) {
    std::vector<std::string> arguments{"vantrel"};
    std::istringstream words(line);
    for (std::string word; words >> word;) arguments.push_back(word);
    ProgramParse parse = parse_program(arguments);
    if (!std::holds_alternative<ProgramLine>(parse)) {
      ADD_FAILURE() << "does not parse: " << line << "\n" << std::get<cli::ParseExit>(parse).text;
      return {};
    }
    terminal.written.clear();
    CommandContext run_context = context();
    std::get<ProgramLine>(parse).invocation.run(run_context);
    return terminal.written;
  }

  // The message of the error the command line ends with.
  std::string failure_of(const std::string& line) {
    try {
      run(line);
    } catch (const AppError& error) {
      return error.message();
    }
    ADD_FAILURE() << "no error: " << line;
    return {};
  }

  vantrel::testing::TempHome home;
  vantrel::testing::FakeService fake;
  vantrel::testing::TempDir outside{"vantrel-outside"};
  vantrel::testing::ScopedCwd cwd{outside.path()};
  runtime::LazyRuntime runtime{{.io_threads = 1, .blocking_threads = 1}};
  output::RecordingTerminal terminal;
  std::vector<std::string> debug_lines;
};

}  // namespace vantrel::commands::sessions::testing
