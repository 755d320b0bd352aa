#pragma once
// Local resource files that the service does not have yet: the agent files a developer wrote in
// the repository. Used by the launch's notice and by `resources import`.
//
//   auto found = resource_discovery::discover_local_resources(org, project_slug, ".claude/agents", api,
//                                                             ResourceType::Agent);
//   for (const DiscoveredResource& r : found) resource_discovery::import_discovered_resource(api, r, org, id);

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/client/api_client.hpp"
#include "types/resources/enumerations.hpp"

namespace vantrel::services {

struct DiscoveredResource {
  std::string name;            // file name without ".md", or the folder's name for a SKILL.md
  std::filesystem::path path;  // the file read
  std::string content;         // its whole text (UTF-8)
  std::string content_hash;    // sha256_hex of content

  friend bool operator==(const DiscoveredResource&, const DiscoveredResource&) = default;
};

namespace resource_discovery {

// The largest local file read: 16 MiB.
inline constexpr std::size_t max_discovered_file_bytes = std::size_t{16} << 20;

// The resource files of `dir` (one level, in the order the system lists them) whose name is not
// the slug of one of the service's resources of `type` for the project. Candidates: every "*.md"
// file (extension exactly "md"; ".md" alone has none) and every folder holding "SKILL.md".
// Symbolic links are skipped wherever they stand (`dir` itself, an entry of it or a SKILL.md), so a cloned
// repository cannot make an import read a file from outside it. The service is asked once, after
// the files were read (GET "/resources" with organization_id, project_slug and the type), also when
// `dir` does not exist. Throws: Io when `dir` cannot be listed or a candidate cannot be read (not
// a regular file, larger than the cap, not UTF-8); Other "Invalid filename: {}" / "Invalid
// directory name: {}" for a name that is not UTF-8; the service's error unchanged. Nothing is
// returned after a failure.
std::vector<DiscoveredResource> discover_local_resources(std::string_view org, std::string_view project_slug,
                                                         const std::filesystem::path& dir, ApiClient& api,
                                                         types::resources::ResourceType type);

// Sends one discovered resource to the service (services::import_resources with its name and
// content). Throws the service's error unchanged.
void import_discovered_resource(ApiClient& api, const DiscoveredResource& resource, std::string_view org,
                                const std::optional<std::string>& project_external_id);

}  // namespace resource_discovery
}  // namespace vantrel::services
