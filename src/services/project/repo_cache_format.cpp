/*
 * Converts the cache record to and from TOML and checks it field by field. Reading helpers throw
 * InvalidCache at the first bad field, and read_repo_cache turns that into a reason string, so the
 * exception stays inside. Everything on the writing side, including the UTF-8 check, walks the one
 * list built by record_sections. The reading functions spell the key names separately, so a new or
 * renamed field has to change in both places.
 */
#include "services/project/repo_cache_format.hpp"

#include <fmt/format.h>

#include <limits>
#include <utility>
#include <vector>

#include "services/project/toml_pretty.hpp"
#include "text/utf8.hpp"

namespace vantrel::services {
namespace {

// Raised while reading a document that is not a cache; carries the reason.
struct InvalidCache {
  std::string message;
};

// An absent table gives null and is allowed; a key of that name holding something else, such as
// `repository = 1`, throws.
const toml::table* optional_table(const toml::table& parent, std::string_view key) {
  const toml::node* node = parent.get(key);
  if (!node) return nullptr;
  if (const toml::table* table = node->as_table()) return table;
  throw InvalidCache{fmt::format("invalid type for `{}`: expected a table", key)};
}

std::optional<std::string> optional_string(const toml::table& table, std::string_view table_name,
                                           std::string_view key) {
  const toml::node* node = table.get(key);
  if (!node) return std::nullopt;
  if (const auto* text = node->as_string()) return text->get();
  throw InvalidCache{fmt::format("invalid type for `{}.{}`: expected a string", table_name, key)};
}

std::string required_string(const toml::table& table, std::string_view table_name, std::string_view key) {
  auto text = optional_string(table, table_name, key);
  // Only absence counts as missing: `id = ""` passes as an empty string.
  if (!text) throw InvalidCache{fmt::format("missing field `{}` in `{}`", key, table_name)};
  return std::move(*text);
}

std::uint32_t read_version(const toml::table& document) {
  const toml::node* node = document.get("version");
  if (!node) throw InvalidCache{"missing field `version`"};
  const auto* integer = node->as_integer();
  if (!integer) throw InvalidCache{"invalid type for `version`: expected an integer"};
  std::int64_t value = integer->get();
  // Must precede the cast, which would wrap 4294967297 to 1 and let it pass for version 1.
  if (value < 0 || value > std::numeric_limits<std::uint32_t>::max()) {
    throw InvalidCache{fmt::format("`version` out of range: {}", value)};
  }
  return static_cast<std::uint32_t>(value);
}

RepoCacheRepository read_repository(const toml::table& table) {
  return RepoCacheRepository{.id = required_string(table, "repository", "id"),
                             .remote_url = required_string(table, "repository", "remote_url"),
                             .linked_at = required_string(table, "repository", "linked_at")};
}

// Both keys may be absent, so an empty [component] table gives a component with two empty fields,
// which differs from having no component.
RepoCacheComponent read_component(const toml::table& table) {
  return RepoCacheComponent{.detected = optional_string(table, "component", "detected"),
                            .override = optional_string(table, "component", "override")};
}

RepoCacheWorkspace read_workspace(const toml::table& table) {
  // `org_id` is stored under the key `organization_id`; record_sections writes the same key.
  return RepoCacheWorkspace{.project_id = required_string(table, "workspace", "project_id"),
                            .org_id = required_string(table, "workspace", "organization_id"),
                            .organization_slug = required_string(table, "workspace", "organization_slug"),
                            .name = required_string(table, "workspace", "name"),
                            .created_at = required_string(table, "workspace", "created_at")};
}

// The record's tables as (name, [(key, value)]) in declared order; absent values left out.
using Section = std::pair<std::string_view, std::vector<std::pair<std::string_view, std::string>>>;

std::vector<Section> record_sections(const RepoCache& cache) {
  std::vector<Section> sections;
  if (const auto& repository = cache.repository) {
    sections.push_back(
        {"repository",
         {{"id", repository->id}, {"remote_url", repository->remote_url}, {"linked_at", repository->linked_at}}});
  }
  if (const auto& component = cache.component) {
    Section section{"component", {}};
    if (component->detected) section.second.emplace_back("detected", *component->detected);
    if (component->override) section.second.emplace_back("override", *component->override);
    // Added even when it has no entries: merge_into in the save path expects a component table
    // whenever the record has a component.
    sections.push_back(std::move(section));
  }
  if (const auto& workspace = cache.workspace) {
    sections.push_back({"workspace",
                        {{"project_id", workspace->project_id},
                         {"organization_id", workspace->org_id},
                         {"organization_slug", workspace->organization_slug},
                         {"name", workspace->name},
                         {"created_at", workspace->created_at}}});
  }
  return sections;
}

}  // namespace

std::variant<RepoCache, std::string> read_repo_cache(const toml::table& document) {
  try {
    // Keys that no reader asks for are ignored, so extra entries in the file do not make it
    // invalid.
    RepoCache cache;
    cache.version = read_version(document);
    if (const auto* table = optional_table(document, "repository")) cache.repository = read_repository(*table);
    if (const auto* table = optional_table(document, "component")) cache.component = read_component(*table);
    if (const auto* table = optional_table(document, "workspace")) cache.workspace = read_workspace(*table);
    return cache;
  } catch (const InvalidCache& invalid) {
    return invalid.message;
  }
}

std::optional<std::string> find_invalid_text(const RepoCache& cache) {
  // Reports the first bad value in declared order. Table and key names are literals from
  // record_sections, so only the values need checking.
  for (const auto& [table, entries] : record_sections(cache)) {
    for (const auto& [key, value] : entries) {
      if (!text::is_valid_utf8(value)) return fmt::format("{}.{}", table, key);
    }
  }
  return std::nullopt;
}

toml::table repo_cache_tree(const RepoCache& cache) {
  toml::table tree;
  // TOML integers are signed 64-bit, so every 32-bit version fits.
  tree.insert_or_assign("version", static_cast<std::int64_t>(cache.version));
  for (const auto& [name, entries] : record_sections(cache)) {
    toml::table section;
    for (const auto& [key, value] : entries) section.insert_or_assign(key, value);
    // toml::table sorts its keys itself, so the declared order of the sections shows only in
    // write_repo_cache_document.
    tree.insert_or_assign(name, std::move(section));
  }
  return tree;
}

std::string write_repo_cache_document(const RepoCache& cache) {
  // The version has to come before the first table header, because in TOML a key after
  // `[repository]` would belong to that table.
  std::string text = fmt::format("version = {}\n", cache.version);
  for (const auto& [name, entries] : record_sections(cache)) {
    text += fmt::format("\n[{}]\n", name);
    // Keys are plain literals and go out bare; values are arbitrary text and go through
    // toml_string. The save path runs find_invalid_text before this.
    for (const auto& [key, value] : entries) text += fmt::format("{} = {}\n", key, toml_string(value));
  }
  return text;
}

}  // namespace vantrel::services
