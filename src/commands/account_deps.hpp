#pragma once

// What the sign-in commands (auth login, logout, status, whoami) work with. The dispatcher's
// handlers take standard(); tests build their own over the fake service, with a fixed clock and
// a console that records what is printed.

#include <chrono>
#include <functional>
#include <memory>

#include "services/client/api_client.hpp"
#include "services/sign_in/auth_manager.hpp"
#include "services/sign_in/sign_in_console.hpp"

namespace vantrel::commands {

struct AccountDeps {
  std::shared_ptr<services::ApiClient> client;
  std::shared_ptr<services::AuthManager> auth;  // over `client`
  services::SignInConsole console;
  // The current time, to the fraction of a second: how long a token has left is counted from it.
  std::function<std::chrono::system_clock::time_point()> now;

  // A client of the configured service, a manager over it, this process's terminal and clock.
  static AccountDeps standard();
};

}  // namespace vantrel::commands
