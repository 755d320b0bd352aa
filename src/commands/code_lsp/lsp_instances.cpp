/*
 * Binds the general instance registry to this process and to language-server ports. Registering,
 * claiming, taking over and deregistering all pass the same pid key, which is how the registry's
 * leader is recognised as this process. Registration has to come before a claim, because
 * leadership is decided among the registered live entries. Ports travel as JSON payloads and are
 * read back leniently, so an entry with an unusable payload is still listed.
 */
#include "commands/code_lsp/lsp_instances.hpp"

#include <unistd.h>

#include <string>
#include <system_error>

#include "commands/code_lsp/lsp_json.hpp"
#include "errors/app_error.hpp"

namespace vantrel::commands::code_lsp::lsp_instances {

namespace fs = std::filesystem;

std::string own_key() {
  return std::to_string(static_cast<std::uint32_t>(::getpid()));
}

nlohmann::json port_payload(std::uint16_t port) {
  return nlohmann::json{{"port", port}};
}

std::optional<std::uint16_t> payload_port(const nlohmann::json& payload) {
  if (!payload.is_object()) return std::nullopt;
  auto found = payload.find("port");
  // A fraction such as 80.0 or a string such as "80" is not an integer here and gives none.
  if (found == payload.end() || !found->is_number_integer()) return std::nullopt;
  // Larger values wrap instead of failing: 65537 & 0xFFFF gives port 1.
  if (found->is_number_unsigned()) return static_cast<std::uint16_t>(found->get<std::uint64_t>() & 0xFFFFu);
  const std::int64_t value = found->get<std::int64_t>();
  // The sign is tested before the cast, since -1 would otherwise become 65535 after masking.
  if (value < 0) return std::nullopt;
  return static_cast<std::uint16_t>(static_cast<std::uint64_t>(value) & 0xFFFFu);
}

Result<services::InstanceRegistry> open_registry_at(const fs::path& root) {
  return services::InstanceRegistry::open(root / ".vantrel" / "leader", "lsp");
}

Result<services::InstanceRegistry> open_registry() {
  std::error_code error;
  // The overload with an error code does not throw for a deleted working directory, so the failure
  // can be returned as a Result.
  const fs::path here = fs::current_path(error);
  if (error) return AppError::other("Failed to get current directory: " + error.message());
  return open_registry_at(here);
}

Result<void> register_instance(services::InstanceRegistry& registry, std::uint16_t port) {
  return registry.register_instance(own_key(), port_payload(port));
}

Result<void> claim_leadership(services::InstanceRegistry& registry, std::uint16_t port, const fs::path& root) {
  return generate_lsp_json_if_leader(registry, own_key(), port, root);
}

Result<bool> take_over_leadership(services::InstanceRegistry& registry, bool was_leader, std::uint16_t port,
                                  const fs::path& root) {
  return take_over_lsp_json(registry, own_key(), was_leader, port, root);
}

Result<std::optional<std::uint16_t>> leader_port(services::InstanceRegistry& registry) {
  Result<std::optional<nlohmann::json>> leader = registry.current_leader();
  if (!leader) return leader.error();
  // Having no leader is a success that holds an empty optional, distinct from the registry error
  // returned above.
  if (!leader.value()) return std::optional<std::uint16_t>{};
  return payload_port(*leader.value());
}

Result<void> deregister(services::InstanceRegistry& registry) {
  return registry.unregister_instance(own_key());
}

Result<std::vector<LspInstance>> list(services::InstanceRegistry& registry) {
  Result<std::vector<services::RegistryEntry>> live = registry.list_live();
  if (!live) return live.error();
  std::vector<LspInstance> instances;
  for (const services::RegistryEntry& entry : live.value()) {
    instances.push_back(LspInstance{
        .started_at_unix = entry.started_at_unix, .pid = entry.pid, .port = payload_port(entry.payload).value_or(0)});
  }
  return instances;
}

}  // namespace vantrel::commands::code_lsp::lsp_instances
