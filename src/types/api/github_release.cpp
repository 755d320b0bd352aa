/*
 * Scans the releases in the order given and never compares versions, so an older one listed first
 * wins.
 */
#include "types/api/github_release.hpp"

namespace vantrel::types::api {

std::optional<PickedRelease> pick_release(const std::vector<GitHubRelease>& releases) {
  for (const GitHubRelease& release : releases) {
    if (release.draft || release.prerelease) continue;
    if (!release.tag_name.starts_with('v')) continue;
    // "v1.4.0" gives "1.4.0".
    return PickedRelease{release.tag_name.substr(1), release.html_url};
  }
  return std::nullopt;
}

}  // namespace vantrel::types::api
