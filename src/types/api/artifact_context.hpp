#pragma once
// The answer of the project-context search over a project's artifacts (documents, past sessions,
// e-mails, chat messages): POST "/{org}/projects/{project}/artifacts/context". `code` adds the
// excerpts to the agent's instructions and `blueprint create` to its generation prompt, each under
// a heading that names its source.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/json.hpp"

namespace vantrel::types::api {

// The artifact an excerpt comes from.
struct ArtifactContextSource {
  std::string artifact_id;
  std::string artifact_name;  // heads the excerpt
  std::optional<std::string> artifact_type;
  std::optional<std::string> origin;
};

constexpr auto describe(json::Tag<ArtifactContextSource>) {
  using R = ArtifactContextSource;
  return json::record("ArtifactContextSource", json::required("artifact_id", &R::artifact_id),
                      json::required("artifact_name", &R::artifact_name),
                      json::optional("artifact_type", &R::artifact_type), json::optional("origin", &R::origin));
}

// The heading text of an excerpt: "{artifact name} — from {source label}", or the name alone
// when the source has no label (types/resources/source_label.hpp). Callers put "### " or "## "
// before it.
std::string artifact_heading(const ArtifactContextSource& source);

struct ArtifactContextResult {
  std::string content;  // the excerpt
  ArtifactContextSource source;
  std::optional<double> score;  // a JSON number; a number sent as text is refused
};

constexpr auto describe(json::Tag<ArtifactContextResult>) {
  using R = ArtifactContextResult;
  return json::record("ArtifactContextResult", json::required("content", &R::content),
                      json::required("source", &R::source), json::optional("score", &R::score));
}

// Figures about the search; not checked against the results.
struct ArtifactContextMeta {
  std::optional<std::string> project_id;
  std::optional<std::uint32_t> result_count;
};

constexpr auto describe(json::Tag<ArtifactContextMeta>) {
  using R = ArtifactContextMeta;
  return json::record("ArtifactContextMeta", json::optional("project_id", &R::project_id),
                      json::optional("result_count", &R::result_count));
}

struct ArtifactContextResponse {
  std::vector<ArtifactContextResult> results;  // in the order sent
  std::optional<ArtifactContextMeta> meta;
};

constexpr auto describe(json::Tag<ArtifactContextResponse>) {
  using R = ArtifactContextResponse;
  return json::record("ArtifactContextResponse", json::required("results", &R::results),
                      json::optional("meta", &R::meta));
}

}  // namespace vantrel::types::api
