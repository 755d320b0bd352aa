#include "commands/account_deps.hpp"

namespace vantrel::commands {

AccountDeps AccountDeps::standard() {
  auto client = services::ApiClient::create();
  services::AuthManager::Hooks hooks = services::AuthManager::Hooks::system();
  auto now = hooks.now_unix_seconds;
  auto auth = std::make_shared<services::AuthManager>(client, std::move(hooks));
  return AccountDeps{
      .client = std::move(client),
      .auth = std::move(auth),
      .console = services::SignInConsole::standard(),
      .now_unix_seconds = std::move(now),
  };
}

}  // namespace vantrel::commands
