/*
 * Converts registry entries from and to JSON text, hiding read errors from the caller.
 */
#include "types/api/registry_entry.hpp"

namespace vantrel::types::api {

std::vector<RegistryEntry> read_registry_entries(std::string_view text) {
  auto entries = json::read_text<std::vector<RegistryEntry>>(text);
  if (!entries) return {};
  // Moved out to spare copying every entry's strings and payload.
  return std::move(entries).value();
}

std::string write_registry_entries(const std::vector<RegistryEntry>& entries) {
  return json::write_compact(entries);
}

}  // namespace vantrel::types::api
