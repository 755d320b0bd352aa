/*
 * Finds resource files in a directory and drops those whose names the service already knows as
 * slugs. scan classifies entries without following links, reads the candidates and hashes them;
 * discover_local_resources then asks the service and filters by name. One unreadable candidate
 * ends the whole discovery before the service is asked. Importing is a separate call for one
 * result at a time.
 */
#include "services/sync/resource_discovery.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <system_error>
#include <unordered_set>

#include "errors/app_error.hpp"
#include "services/client/resource_endpoints.hpp"
#include "text/sha256.hpp"
#include "text/text_file.hpp"
#include "text/utf8.hpp"

namespace vantrel::services::resource_discovery {
namespace {

namespace fs = std::filesystem;

enum class EntryKind { missing, link, directory, other };

// lstat describes a link itself, not its target, but links in earlier parts of the path are still
// followed. Any lstat failure counts as missing, a denied permission included.
EntryKind kind_of(const fs::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return EntryKind::missing;
  if (S_ISLNK(status.st_mode)) return EntryKind::link;
  if (S_ISDIR(status.st_mode)) return EntryKind::directory;
  return EntryKind::other;
}

std::string read_candidate(const fs::path& path) {
  // The entry can change after kind_of looked at it, so the read refuses a final link as well.
  text::FileRead read = text::read_utf8_file(
      path, {.max_bytes = max_discovered_file_bytes, .final_link = text::FinalLink::refuse, .owner = {}});
  if (!read.content) {
    // For these three failures the path is put in front of the message; the other messages are
    // passed on as they are.
    const bool names_path = read.failure != text::FileReadFailure::system &&
                            read.failure != text::FileReadFailure::missing &&
                            read.failure != text::FileReadFailure::not_utf8;
    throw AppError::io(names_path ? read.message : fmt::format("{}: {}", path.string(), read.message));
  }
  return std::move(*read.content);
}

DiscoveredResource discovered(std::string name, fs::path path, std::string content) {
  // The hash must be taken before content is moved into the result.
  std::string hash = text::sha256_hex(content);
  return {std::move(name), std::move(path), std::move(content), std::move(hash)};
}

std::vector<DiscoveredResource> scan(const fs::path& dir) {
  std::vector<DiscoveredResource> found;
  std::error_code error;
  fs::directory_iterator entries(dir, error);
  if (error) throw AppError::io(fmt::format("{}: {}", dir.string(), error.message()));
  // On an error increment makes the iterator equal to end, so the loop stops as if the listing
  // were complete; the check after the loop tells the two apart.
  for (fs::directory_iterator end; entries != end; entries.increment(error)) {
    const fs::path path = entries->path();
    const EntryKind kind = kind_of(path);
    // An entry removed since it was listed shows up as missing and is skipped, not reported.
    if (kind == EntryKind::link || kind == EntryKind::missing) continue;
    // This comes before the extension test, so a folder named "x.md" is treated as a folder:
    // "x.md/SKILL.md" gets the name "x.md".
    if (kind == EntryKind::directory) {
      const fs::path skill = path / "SKILL.md";
      const EntryKind skill_kind = kind_of(skill);
      if (skill_kind == EntryKind::missing || skill_kind == EntryKind::link) continue;
      const std::string name = path.filename().string();
      if (!text::is_valid_utf8(name)) throw AppError::other(fmt::format("Invalid directory name: {}", path.string()));
      found.push_back(discovered(name, skill, read_candidate(skill)));
      continue;
    }
    const std::string extension = path.extension().string();
    // The comparison is case-sensitive, so "a.MD" is passed over. Just the last extension goes:
    // "agent.v2.md" becomes "agent.v2". Names of skipped files are not checked for UTF-8.
    if (extension != ".md") continue;
    const std::string stem = path.stem().string();
    if (!text::is_valid_utf8(stem)) throw AppError::other(fmt::format("Invalid filename: {}", path.string()));
    found.push_back(discovered(stem, path, read_candidate(path)));
  }
  if (error) throw AppError::io(fmt::format("{}: {}", dir.string(), error.message()));
  return found;
}

}  // namespace

std::vector<DiscoveredResource> discover_local_resources(std::string_view org, std::string_view project_slug,
                                                         const fs::path& dir, ApiClient& api,
                                                         types::resources::ResourceType type) {
  std::vector<DiscoveredResource> found;
  // A linked directory is not scanned either: its files lie outside the repository.
  const EntryKind dir_kind = kind_of(dir);
  // A missing directory leaves the list empty; a regular file goes to scan, which fails to list it
  // and throws.
  if (dir_kind != EntryKind::missing && dir_kind != EntryKind::link) found = scan(dir);

  const std::vector<types::resources::Resource> known =
      list_resources(api, {.org_id = std::string(org),
                           .project_id = std::nullopt,
                           .project_slug = std::string(project_slug),
                           .resource_types = std::vector<types::resources::ResourceType>{type}});
  // The synchronisation names files after slugs, so a synced file is known by its slug.
  std::unordered_set<std::string> known_slugs;
  for (const types::resources::Resource& resource : known) known_slugs.insert(resource.slug);

  // Names alone are compared, so a synced file edited locally is still dropped. "review.md" and
  // "review/SKILL.md" share the name "review": both stay or both go.
  std::erase_if(found, [&](const DiscoveredResource& resource) { return known_slugs.contains(resource.name); });
  return found;
}

// Sends the text held since discovery; later edits on disk are not picked up.
void import_discovered_resource(ApiClient& api, const DiscoveredResource& resource, std::string_view org,
                                const std::optional<std::string>& project_external_id) {
  import_resources(api, org, resource.name, resource.content, project_external_id);
}

}  // namespace vantrel::services::resource_discovery
