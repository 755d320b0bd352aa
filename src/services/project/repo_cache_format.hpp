#pragma once

// The link cache record as a TOML document, both ways. Include only from .cpp files.

#include <toml++/toml.h>

#include <optional>
#include <string>
#include <variant>

#include "services/project/repo_cache.hpp"

namespace vantrel::services {

// The record in a parsed document, or the reason it is not a cache document: a missing
// required key, a value of the wrong TOML type, a `version` outside 0..4294967295. Keys the
// format does not know are ignored.
std::variant<RepoCache, std::string> read_repo_cache(const toml::table& document);

// The name of the first text of the record that is not valid UTF-8 (TOML cannot hold it).
std::optional<std::string> find_invalid_text(const RepoCache& cache);

// The record as a tree: `version` and each table the record has, with its present values.
toml::table repo_cache_tree(const RepoCache& cache);

// The record alone as a document, in declared order: `version`, then the tables
// `repository`, `component` and `workspace` with their keys in declared order.
std::string write_repo_cache_document(const RepoCache& cache);

}  // namespace vantrel::services
