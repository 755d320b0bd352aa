#pragma once
// One release of the release feed (the answer is a JSON array of these); only the four keys the
// update check needs are read.

#include <optional>
#include <string>
#include <vector>

#include "json/json.hpp"

namespace vantrel::types::api {

struct GitHubRelease {
  std::string tag_name;
  std::string html_url;  // the release's web page, offered with the update
  bool prerelease = false;
  bool draft = false;
};

constexpr auto describe(json::Tag<GitHubRelease>) {
  using R = GitHubRelease;
  return json::record("GitHubRelease", json::required("tag_name", &R::tag_name),
                      json::required("html_url", &R::html_url), json::required("prerelease", &R::prerelease),
                      json::required("draft", &R::draft));
}

// One downloadable file of a release.
struct GitHubAsset {
  std::string name;
  std::string browser_download_url;
};

constexpr auto describe(json::Tag<GitHubAsset>) {
  using R = GitHubAsset;
  return json::record("GitHubAsset", json::required("name", &R::name),
                      json::required("browser_download_url", &R::browser_download_url));
}

// One release looked up by its tag, with its files; what the installation reads.
struct GitHubReleaseAssets {
  std::string tag_name;
  std::vector<GitHubAsset> assets;
};

constexpr auto describe(json::Tag<GitHubReleaseAssets>) {
  using R = GitHubReleaseAssets;
  return json::record("GitHubReleaseAssets", json::required("tag_name", &R::tag_name),
                      json::required("assets", &R::assets));
}

struct PickedRelease {
  std::string version;  // the tag without its leading "v"
  std::string html_url;
};

// The release the update check considers: the first in the feed's order whose tag begins with
// "v" and that is neither a draft nor a pre-release.
std::optional<PickedRelease> pick_release(const std::vector<GitHubRelease>& releases);

}  // namespace vantrel::types::api
