#include "commands/command_context.hpp"

#include "services/client/api_client.hpp"
#include "services/sign_in/auth_manager.hpp"

namespace vantrel::commands {

ServiceConnection connect_to_service() {
  auto client = services::ApiClient::create();
  // Installed: a request that the service answers with 401 makes the client ask for a new token.
  auto auth = services::AuthManager::create_installed(client);
  return {std::move(client), std::move(auth)};
}

}  // namespace vantrel::commands
