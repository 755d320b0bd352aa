#include "commands/command_context.hpp"

#include "services/client/api_client.hpp"
#include "services/sign_in/auth_manager.hpp"

namespace vantrel::commands {

ServiceConnection connect_to_service() {
  auto client = services::ApiClient::create();
  auto auth = std::make_shared<services::AuthManager>(client);
  return {std::move(client), std::move(auth)};
}

}  // namespace vantrel::commands
