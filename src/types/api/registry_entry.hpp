#pragma once
// One running instance in an instance registry file ("{}.json", a compact JSON array of these).
// The registry keeps only live entries (runtime/process_liveness.hpp: registry_entry_is_live).

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"

namespace vantrel::types::api {

struct RegistryEntry {
  std::string key;  // the key the instance registered under
  std::uint32_t pid = 0;
  std::uint64_t start_ticks = 0;      // process start in clock ticks since boot; 0 never counts as live
  std::string exe_canonical;          // canonical path of the instance's executable; empty: unchecked
  std::uint64_t started_at_unix = 0;  // time of registration, seconds since the epoch
  nlohmann::json payload;             // the registering component's data, held unchanged (null when none)
};

constexpr auto describe(json::Tag<RegistryEntry>) {
  using R = RegistryEntry;
  return json::record("RegistryEntry", json::required("key", &R::key), json::required("pid", &R::pid),
                      json::required("start_ticks", &R::start_ticks),
                      json::defaulted("exe_canonical", &R::exe_canonical),
                      json::required("started_at_unix", &R::started_at_unix), json::defaulted("payload", &R::payload));
}

// The entries of a registry file's text. A file that holds only white space, or whose text does
// not read as a whole as a list of entries, counts as an empty registry: the file is rebuilt from
// the live registrants, so a torn or foreign file must not stop registration.
std::vector<RegistryEntry> read_registry_entries(std::string_view text);

// The compact array of entries, "[]" when there are none.
std::string write_registry_entries(const std::vector<RegistryEntry>& entries);

}  // namespace vantrel::types::api
