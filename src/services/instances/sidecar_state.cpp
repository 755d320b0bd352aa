#include "services/instances/sidecar_state.hpp"

#include <nlohmann/json.hpp>

#include "json/json.hpp"

namespace vantrel::services {

std::string sidecar_state_line(std::string_view text, bool json, bool running) {
  if (!json) return "  " + std::string(text) + "\n";
  // A generic object: its keys come out sorted, "running" before "status".
  nlohmann::json state = {{"status", std::string(text)}, {"running", running}};
  return json::write_compact(state) + "\n";
}

}  // namespace vantrel::services
