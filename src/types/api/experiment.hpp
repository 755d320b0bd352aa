#pragma once
// An agent experiment (a control and a variant configuration of one agent compared over their
// sessions), as GET "/{org}/experiments/{id}" answers it. Only read, never sent.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "json/json.hpp"

namespace vantrel::types::api {

// Used as sent: `total` is not checked against the other two.
struct ExperimentSessionCounts {
  std::uint32_t control = 0;
  std::uint32_t variant = 0;
  std::uint32_t total = 0;
};

constexpr auto describe(json::Tag<ExperimentSessionCounts>) {
  using R = ExperimentSessionCounts;
  return json::record("ExperimentSessionCounts", json::required("control", &R::control),
                      json::required("variant", &R::variant), json::required("total", &R::total));
}

struct Experiment {
  std::string id;
  std::string slug;
  std::string agent_name;
  std::optional<std::string> project_id;
  // "draft", "running", "completed", "deployed", "archived", or any other word as sent.
  std::string status;
  std::optional<nlohmann::json> control_config;
  std::optional<nlohmann::json> variant_config;
  std::optional<json::DateTime> created_at;
  std::optional<json::DateTime> updated_at;
  std::optional<ExperimentSessionCounts> session_counts;
  std::optional<bool> sufficient_data;  // none: the answer does not say
};

constexpr auto describe(json::Tag<Experiment>) {
  using R = Experiment;
  return json::record("Experiment", json::required("id", &R::id), json::required("slug", &R::slug),
                      json::required("agent_name", &R::agent_name), json::optional("project_id", &R::project_id),
                      json::required("status", &R::status), json::optional("control_config", &R::control_config),
                      json::optional("variant_config", &R::variant_config),
                      json::optional("created_at", &R::created_at), json::optional("updated_at", &R::updated_at),
                      json::optional("session_counts", &R::session_counts),
                      json::optional("sufficient_data", &R::sufficient_data));
}

struct ExperimentResponse {
  Experiment experiment;
};

constexpr auto describe(json::Tag<ExperimentResponse>) {
  return json::record("ExperimentResponse", json::required("experiment", &ExperimentResponse::experiment));
}

}  // namespace vantrel::types::api
