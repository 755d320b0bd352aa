#pragma once

// Which organisation and project of the service the working directory belongs to, and which
// repository record stands for its git repository. Both block the calling thread (git, files,
// the service, the questions).
//
//   ResolvedContext context = code_resolve::resolve_context(*api, detected, &screen, terminal);
//   RepositoryResolution repo = code_resolve::resolve_repository(
//       *api, detected, options, screen, terminal, context.org_id, context.project_slug, context.project_id);

#include <optional>
#include <string>

#include "commands/code/code_flags.hpp"
#include "output/output_buffer.hpp"
#include "output/terminal.hpp"
#include "services/client/api_client.hpp"
#include "services/project/git_detector.hpp"
#include "types/api/resolved_context.hpp"

namespace vantrel::commands::code {

struct RepositoryResolution {
  std::optional<std::string> repository_id;
  std::optional<std::string> component;   // of the working directory within the repository
  std::optional<std::string> remote_url;  // the detected remote, unchanged

  friend bool operator==(const RepositoryResolution&, const RepositoryResolution&) = default;
};

namespace code_resolve {

// The configured organisation (no request), the service's resolution of "{org}/{project}", the
// resolution cache while the service cannot be reached (a context read from it has `cached_at`;
// a fresh one has none), or the user's choice among several. Without a buffer its lines are
// printed. Throws the service's error (an offline one only without a cached resolution), Other
// for a match without organisation or project, Cancelled when nothing was chosen.
types::api::ResolvedContext resolve_context(services::ApiClient& api, const services::DetectedProject& detected,
                                            output::OutputBuffer* buffer, output::Terminal& terminal);

// The repository id: --repo-id, the link cache, the service's lookup, or a new link (with --yes,
// or chosen on a terminal). Never fails: every problem is logged, shown in at most one status
// row, and gives no id.
RepositoryResolution resolve_repository(services::ApiClient& api, const services::DetectedProject& detected,
                                        const CodeSessionOptions& options, output::OutputBuffer& buffer,
                                        output::Terminal& terminal, const std::string& org_id,
                                        const std::string& project_slug, const std::optional<std::string>& project_id);

}  // namespace code_resolve
}  // namespace vantrel::commands::code
