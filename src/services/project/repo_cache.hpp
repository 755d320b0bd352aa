#pragma once

// The repository link cache: `.vantrel/config.toml` under a root directory the caller chooses.
// It remembers which service repository a git repository is linked to (and the remote seen
// when the link was made), the component work happens in, and, in the directory of a
// multi-repository workspace, the workspace's project.
//
//   if (auto cache = RepoCache::load(top)) {
//     if (auto id = cache->repository_id_for_remote(remote_url)) { ... linked already ... }
//   }
//   RepoCache link = RepoCache::for_repository(repository_id, remote_url);
//   link.component = RepoCacheComponent{.detected = component};
//   if (auto saved = link.save(top); !saved) log(saved.error().detail());
//
// Remote URLs are stored, returned and logged without credentials (user:token@).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "errors/result.hpp"

namespace vantrel::services {

struct RepoCacheRepository {
  std::string id;          // the service's repository id
  std::string remote_url;  // the git remote URL as given when linking (credentials removed)
  std::string linked_at;   // RFC 3339 time of linking

  bool operator==(const RepoCacheRepository&) const = default;
};

struct RepoCacheComponent {
  std::optional<std::string> detected;  // detected from the working directory when written
  std::optional<std::string> override;  // set by hand in the file; preferred over `detected`

  bool operator==(const RepoCacheComponent&) const = default;
};

struct RepoCacheWorkspace {
  std::string project_id;
  std::string org_id;
  std::string organization_slug;
  std::string name;
  std::string created_at;  // RFC 3339 time of creation

  bool operator==(const RepoCacheWorkspace&) const = default;
};

struct RepoCache {
  static constexpr std::uint32_t supported_version = 1;

  std::uint32_t version = supported_version;
  std::optional<RepoCacheRepository> repository;
  std::optional<RepoCacheComponent> component;
  std::optional<RepoCacheWorkspace> workspace;

  bool operator==(const RepoCache&) const = default;

  // `.vantrel/config.toml` under `root`.
  static std::filesystem::path file_path(const std::filesystem::path& root);

  // The record in the root's file. Never fails: a missing or unreadable file gives none
  // silently; a document that is not a valid cache, or of another version, gives none and a
  // line in the debug log.
  static std::optional<RepoCache> load(const std::filesystem::path& root);

  // Writes this record into the root's file (creating `.vantrel`), merged into the document
  // already there: the record's tables replace those of the same name, every other top-level
  // key is kept, and a hand-set component `override` survives when this record sets none.
  // An existing file that cannot be read or is not TOML is kept as it is, and the save fails
  // saying so. When `.vantrel` or the file is a symbolic link the save fails ("refusing to write
  // through {}: it is a symbolic link") and nothing is read or written through it. The file is
  // replaced atomically. Failures are AppError Io values.
  Result<void> save(const std::filesystem::path& root) const;

  // A record holding only `workspace`, created now.
  static RepoCache for_workspace(std::string project_id, std::string org_id, std::string organization_slug,
                                 std::string name);

  // A record holding only `repository`, linked now. The caller may set `component`.
  static RepoCache for_repository(std::string repository_id, std::string remote_url);

  // The comparison form of a git remote URL: git@host:path, http(s)://host/path and any other
  // text reduced to host/path (or the text) without trailing ".git"s, in lower case.
  static std::string normalize_remote(std::string_view url);

  // The cached repository id when the cached remote and `current_remote_url` have the same
  // comparison form; none (and a debug-log line) when they differ, or when there is no link.
  // The view lives as long as this record.
  std::optional<std::string_view> repository_id_for_remote(std::string_view current_remote_url) const;
};

}  // namespace vantrel::services
