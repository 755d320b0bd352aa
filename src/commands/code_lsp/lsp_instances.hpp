#pragma once

// The session language servers of one repository: each session's server registers in the instance
// registry ".vantrel/leader" (namespace "lsp") under the working directory, keyed by its process id
// with the payload {"port": N}, and the registry's leader (the oldest live instance) owns
// ".claude/.lsp.json".
//
//   Result<InstanceRegistry> registry = lsp_instances::open_registry();
//   lsp_instances::register_instance(*registry, port);
//   lsp_instances::claim_leadership(*registry, port);        // writes .lsp.json when leading
//   ...
//   lsp_instances::deregister(*registry);
//
// Every operation blocks (file I/O, up to about 5 s for the registry lock).

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "errors/result.hpp"
#include "services/instances/instance_registry.hpp"

namespace vantrel::commands::code_lsp {

// One listed instance.
struct LspInstance {
  std::uint64_t started_at_unix = 0;
  std::uint32_t pid = 0;
  std::uint16_t port = 0;  // 0 when the payload holds no usable port
  friend bool operator==(const LspInstance&, const LspInstance&) = default;
};

namespace lsp_instances {

// This process's key: its pid in decimal.
std::string own_key();

// {"port": port}
nlohmann::json port_payload(std::uint16_t port);

// The low 16 bits of a non-negative integer "port" member of an object payload; none otherwise.
std::optional<std::uint16_t> payload_port(const nlohmann::json& payload);

// The registry of the working directory. Fails Other "Failed to get current directory: {}" when
// the working directory is gone; otherwise InstanceRegistry::open's errors (a linked, foreign or
// non-directory ".vantrel/leader").
Result<services::InstanceRegistry> open_registry();
// The same for a repository root given explicitly.
Result<services::InstanceRegistry> open_registry_at(const std::filesystem::path& root);

// Registers this process with the port (replacing its earlier entry).
Result<void> register_instance(services::InstanceRegistry& registry, std::uint16_t port);

// Writes ".claude/.lsp.json" under `root` for the port when this process leads; fails only when
// the registry lock cannot be taken.
Result<void> claim_leadership(services::InstanceRegistry& registry, std::uint16_t port,
                              const std::filesystem::path& root = ".");

// Whether this process leads now; when it does and `was_leader` is false, ".claude/.lsp.json"
// has been rewritten for the port. Fails only when the registry lock cannot be taken.
Result<bool> take_over_leadership(services::InstanceRegistry& registry, bool was_leader, std::uint16_t port,
                                  const std::filesystem::path& root = ".");

// The leader's port; none without a live instance or when the leader's payload holds no port.
Result<std::optional<std::uint16_t>> leader_port(services::InstanceRegistry& registry);

// Removes this process's entry.
Result<void> deregister(services::InstanceRegistry& registry);

// The live instances in the registry's order.
Result<std::vector<LspInstance>> list(services::InstanceRegistry& registry);

}  // namespace lsp_instances
}  // namespace vantrel::commands::code_lsp
