/*
 * Wires one API client into both the auth manager and the returned bundle, so the commands and the
 * manager work on the same client object.
 */
#include "commands/account_deps.hpp"

namespace vantrel::commands {

AccountDeps AccountDeps::standard() {
  auto client = services::ApiClient::create();
  auto auth = std::make_shared<services::AuthManager>(client);
  return AccountDeps{
      .client = std::move(client),
      .auth = std::move(auth),
      .console = services::SignInConsole::standard(),
      .now = [] { return std::chrono::system_clock::now(); },
  };
}

}  // namespace vantrel::commands
