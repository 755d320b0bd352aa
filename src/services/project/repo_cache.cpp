/*
 * Keeps a repository's link record in a TOML file and tells whether a git remote is still the
 * linked one. Loading parses the file, checks its fields, strips credentials and accepts only the
 * supported version; each failure on the way ends in none. Saving is strict instead: it refuses
 * links, invalid text and an unreadable old file before it writes, so a failure up to that point
 * leaves the old file untouched. Credentials are stripped on both paths.
 */
#include "services/project/repo_cache.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <chrono>
#include <system_error>
#include <variant>

#include "output/debug_log.hpp"
#include "runtime/atomic_file.hpp"
#include "services/project/repo_cache_format.hpp"
#include "services/project/toml_pretty.hpp"
#include "text/case.hpp"
#include "text/rfc3339.hpp"
#include "text/text_file.hpp"
#include "text/url_credentials.hpp"
#include "text/white_space.hpp"

namespace vantrel::services {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view repo_cache_log = "REPO_CACHE";

std::string now_rfc3339() {
  return text::format_rfc3339(std::chrono::system_clock::now(), text::UtcSuffix::plus_zero);
}

// Removes repeated suffixes as well: "app.git.git" becomes "app".
std::string without_trailing_git(std::string_view text) {
  while (text.ends_with(".git")) text.remove_suffix(4);
  return std::string(text);
}

std::string parse_error_text(const toml::parse_error& error) {
  return fmt::format("{} at line {}, column {}", error.description(), error.source().begin.line,
                     error.source().begin.column);
}

// A cloned repository decides what its `.vantrel` and `.vantrel/config.toml` are. Through a link
// a save would rewrite a file outside the repository, or copy one into it by merging.
std::optional<AppError> refuse_symbolic_link(const fs::path& path) {
  struct stat status {};
  // lstat looks at the link itself, where stat would follow it. A failing lstat counts as "no
  // link", so a first save can go on to create a path that does not exist yet.
  if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return std::nullopt;
  return AppError::io(fmt::format("refusing to write through {}: it is a symbolic link", path.string()));
}

// The document already in the file, parsed; none when there is no file. An existing file that
// cannot be read, or is not TOML, is the user's and must not be replaced by a save.
std::variant<std::optional<toml::table>, AppError> existing_document(const fs::path& path) {
  text::FileRead file = text::read_utf8_file(path, {.final_link = text::FinalLink::refuse});
  // A missing file has no content either, so this test must come first; otherwise a first save
  // would be refused as unreadable.
  if (file.missing()) return std::optional<toml::table>();
  if (!file.content) {
    return AppError::io(fmt::format("refusing to overwrite {}: it cannot be read ({})", path.string(), file.message));
  }
  try {
    return std::optional<toml::table>(toml::parse(*file.content, path.string()));
  } catch (const toml::parse_error& error) {
    return AppError::io(fmt::format("refusing to overwrite {}: it is not a TOML document ({})", path.string(),
                                    parse_error_text(error)));
  }
}

// The record merged into the old document: the record's top-level entries replace theirs as a
// whole, except that a hand-set `override` of the old component stays unless the record sets one.
toml::table merge_into(toml::table document, const RepoCache& cache) {
  std::optional<std::string> kept_override;
  // The old override has to be picked up before the loop below replaces the whole component table.
  // Without a component in the record, the old table is not replaced and nothing needs keeping.
  if (cache.component && !cache.component->override) {
    if (const auto* old_component = document["component"].as_table()) {
      if (const auto* text = old_component->get("override"); text && text->is_string()) {
        kept_override = text->as_string()->get();
      }
    }
  }
  // The tree holds `version` and only those tables the record has, so saving a record with just a
  // repository leaves an existing [workspace] in place.
  for (auto&& [key, value] : repo_cache_tree(cache)) document.insert_or_assign(key, std::move(value));
  // The table is there: an override is kept only when the record has a component, and
  // repo_cache_tree then writes a component table even with no entries.
  if (kept_override) document["component"].as_table()->insert_or_assign("override", *kept_override);
  return document;
}

RepoCache with_credentials_stripped(RepoCache cache) {
  if (cache.repository) cache.repository->remote_url = text::strip_url_credentials(cache.repository->remote_url);
  return cache;
}

}  // namespace

fs::path RepoCache::file_path(const fs::path& root) {
  return root / ".vantrel" / "config.toml";
}

std::optional<RepoCache> RepoCache::load(const fs::path& root) {
  fs::path path = file_path(root);
  text::FileRead file = text::read_utf8_file(path);
  if (!file.content) return std::nullopt;

  std::variant<RepoCache, std::string> read;
  // A syntax error and a document with wrong fields both end up as the string alternative, so the
  // code below reports them in one place.
  try {
    read = read_repo_cache(toml::parse(*file.content, path.string()));
  } catch (const toml::parse_error& error) {
    read = parse_error_text(error);
  }
  if (const auto* reason = std::get_if<std::string>(&read)) {
    output::debug_logger::log_error(repo_cache_log, fmt::format("failed to parse {}: {}", path.string(), *reason));
    return std::nullopt;
  }
  // Stripped on loading too, since the file can be edited by hand and may hold a URL that save
  // never saw.
  RepoCache cache = with_credentials_stripped(std::get<RepoCache>(std::move(read)));
  // This runs after the fields were read, so a document of another version that also lacks a
  // required field is logged as a parse failure, not as a version mismatch.
  if (cache.version != supported_version) {
    output::debug_logger::log(
        repo_cache_log, fmt::format("cache version mismatch: found {}, expected {}", cache.version, supported_version));
    return std::nullopt;
  }
  output::debug_logger::log(repo_cache_log, fmt::format("loaded from {}", path.string()));
  return cache;
}

Result<void> RepoCache::save(const fs::path& root) const {
  fs::path directory = root / ".vantrel";
  // Checked before create_directories, which would accept a link to an existing directory and let
  // the save continue through it.
  if (auto refused = refuse_symbolic_link(directory)) return std::move(*refused);
  std::error_code error;
  fs::create_directories(directory, error);
  if (error) return AppError::io(error);
  if (auto refused = refuse_symbolic_link(file_path(root))) return std::move(*refused);

  // Works on a copy, so the caller's record keeps its URL as it was.
  RepoCache record = with_credentials_stripped(*this);
  // Invalid text is caught before the old file is read, and the error names the field, for example
  // `workspace.name`.
  if (auto field = find_invalid_text(record)) {
    return AppError::io(fmt::format("failed to serialize cache: `{}` is not valid UTF-8", *field));
  }
  fs::path path = file_path(root);
  auto existing = existing_document(path);
  if (auto* refused = std::get_if<AppError>(&existing)) return std::move(*refused);
  auto& old_document = std::get<std::optional<toml::table>>(existing);
  // An existing document is rewritten from its parsed tree, so its comments and spacing are not
  // carried over. Only a new file gets the fixed layout of write_repo_cache_document.
  std::string text = old_document ? write_toml_pretty(merge_into(std::move(*old_document), record))
                                  : write_repo_cache_document(record);

  if (auto write_error = runtime::write_file_atomically(path, text)) return AppError::io(write_error);
  output::debug_logger::log(repo_cache_log, fmt::format("saved to {}", path.string()));
  return Result<void>::success();
}

RepoCache RepoCache::for_workspace(std::string project_id, std::string org_id, std::string organization_slug,
                                   std::string name) {
  RepoCache cache;
  cache.workspace = RepoCacheWorkspace{.project_id = std::move(project_id),
                                       .org_id = std::move(org_id),
                                       .organization_slug = std::move(organization_slug),
                                       .name = std::move(name),
                                       .created_at = now_rfc3339()};
  return cache;
}

RepoCache RepoCache::for_repository(std::string repository_id, std::string remote_url) {
  RepoCache cache;
  // Stripped here already, so the record holds no credentials in memory either, before any save.
  cache.repository = RepoCacheRepository{.id = std::move(repository_id),
                                         .remote_url = text::strip_url_credentials(remote_url),
                                         .linked_at = now_rfc3339()};
  return cache;
}

std::string RepoCache::normalize_remote(std::string_view url) {
  std::string_view trimmed = text::trim_white_space(url);
  std::string form;
  size_t colon = trimmed.find(':', 4);
  if (trimmed.starts_with("git@") && colon != std::string_view::npos) {
    form = fmt::format("{}/{}", trimmed.substr(4, colon - 4), without_trailing_git(trimmed.substr(colon + 1)));
  } else if (trimmed.starts_with("https://") || trimmed.starts_with("http://")) {
    form = without_trailing_git(trimmed.substr(trimmed.find("://") + 3));
  } else {
    // A "git@" text without a colon also ends up here and keeps its prefix.
    form = without_trailing_git(trimmed);
  }
  return text::to_lower_simple(form);
}

std::optional<std::string_view> RepoCache::repository_id_for_remote(std::string_view current_remote_url) const {
  if (!repository) return std::nullopt;
  if (normalize_remote(repository->remote_url) == normalize_remote(current_remote_url)) {
    return std::string_view(repository->id);
  }
  // Despite the wording of the message, neither the record nor the file changes; the caller just
  // gets none. The current URL is the caller's text and may carry credentials, so it is stripped
  // for the log.
  output::debug_logger::log(repo_cache_log, fmt::format("remote mismatch: cached='{}' current='{}' — invalidating",
                                                        text::strip_url_credentials(repository->remote_url),
                                                        text::strip_url_credentials(current_remote_url)));
  return std::nullopt;
}

}  // namespace vantrel::services
