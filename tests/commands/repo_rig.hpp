#pragma once

// Commands run in process against the fake service from inside a throw-away git repository
// whose origin is git@h:acme/app.git: a private home signed in through VANTREL_TOKEN, a terminal
// that keeps what is written, and the client's debug lines.
//
//   class MyTest : public RepoRig {};
//   fake.on("GET", "/api/v1/resources/effective").reply(200, R"({"data": []})");
//   EXPECT_EQ(run("resources list"), "…");

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "commands/program/program.hpp"
#include "errors/app_error.hpp"
#include "output/terminal.hpp"
#include "runtime/lazy_runtime.hpp"
#include "services/client/api_client.hpp"
#include "services/sign_in/auth_manager.hpp"
#include "support/fake_service.hpp"
#include "support/scoped_cwd.hpp"
#include "support/temp_env.hpp"
#include "support/temp_git_repo.hpp"

namespace vantrel::testing {}

namespace vantrel::commands::testing {

// The program's test rig (tests/support, namespace vantrel::testing) answers to testing:: here
// too, so that a commands test names both alike whichever of them its unit declares first.
using namespace ::vantrel::testing;

// The service's resolution of acme/app: organisation o1 (acme), project p1 (app, "App").
inline constexpr std::string_view kMatchedResolution =
    R"({"data": {"matched": true, "organization": {"id": "o1", "name": "Acme", "slug": "acme"},
                 "project": {"id": "p1", "name": "App", "slug": "app"}}})";

class RepoRig : public ::testing::Test {
 protected:
  RepoRig() {
    home.set_env("VANTREL_API_URL", fake.url());
    home.set_env("VANTREL_WEB_URL", "http://web.test");
    home.set_env("VANTREL_TOKEN", "tok");
    repo.add_remote("origin", "git@h:acme/app.git");
    fake.on("POST", "/api/v1/projects/resolve").reply(200, std::string(kMatchedResolution));
  }

  CommandContext context() {
    return CommandContext{.runtime = runtime, .terminal = terminal, .connect = [this] {
                            services::ApiClientOptions options;
                            options.base_url = fake.url();
                            options.debug_log = [this](std::string_view component, std::string_view message) {
                              debug_lines.push_back(std::string(component) + ": " + std::string(message));
                            };
                            auto client = services::ApiClient::create(std::move(options));
                            return ServiceConnection{client, services::AuthManager::create_installed(client)};
                          }};
  }

  // Runs the command line (without the program name; words split at blanks) as the program
  // does and returns what it printed on standard output.
  std::string run(const std::string& line) {
    std::vector<std::string> words;
    std::istringstream split(line);
    for (std::string word; split >> word;) words.push_back(word);
    return run_words(words);
  }

  // The same with the words given one by one.
  std::string run_words(const std::vector<std::string>& words) {
    std::vector<std::string> arguments{"vantrel"};
    arguments.insert(arguments.end(), words.begin(), words.end());
    ProgramParse parse = parse_program(arguments);
    if (!std::holds_alternative<ProgramLine>(parse)) {
      ADD_FAILURE() << "does not parse: " << arguments.size() << " words\n" << std::get<cli::ParseExit>(parse).text;
      return {};
    }
    terminal.written.clear();
    terminal.errors.clear();
    CommandContext run_context = context();
    std::get<ProgramLine>(parse).invocation.run(run_context);
    return terminal.written;
  }

  // The error the command line ends with (a test failure when it succeeds).
  AppError failure_of(const std::string& line) {
    try {
      run(line);
    } catch (const AppError& error) {
      return error;
    }
    ADD_FAILURE() << "no error: " << line;
    return AppError::other("no error");
  }

  // The requests of one method and path.
  std::vector<vantrel::testing::CapturedRequest> sent(std::string_view method, std::string_view path) const {
    return fake.requests(method, path);
  }

  vantrel::testing::TempHome home;
  vantrel::testing::FakeService fake;
  vantrel::testing::TempGitRepo repo;
  vantrel::testing::ScopedCwd cwd{repo.path()};
  runtime::LazyRuntime runtime{{.io_threads = 1, .blocking_threads = 1}};
  output::RecordingTerminal terminal;
  std::vector<std::string> debug_lines;
};

}  // namespace vantrel::commands::testing
