#pragma once

// Semantic versions (2.0.0): MAJOR.MINOR.PATCH with an optional pre-release after "-" and
// optional build metadata after "+". The update check compares the running version with a
// release's by these rules.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::services::update_service {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers; empty: none
  std::vector<std::string> build;        // dot-separated identifiers; empty: none
};

// The version in `text`, or none when it is not exactly a semantic version: three numbers
// without leading zeros, identifiers of [0-9A-Za-z-] that are never empty, numeric
// pre-release identifiers without leading zeros. A leading "v" is not part of a version.
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

// The order of precedence (major, minor, patch, then pre-release, a version with one ranking
// below the same version without), and, when those are equal, the build metadata as a last
// step compared the same way, identifier by identifier: versions that differ only in build
// metadata are not equal.
std::strong_ordering compare_versions(const SemanticVersion& left, const SemanticVersion& right);

// Whether `candidate` is strictly greater than `running`; false when either does not parse.
bool is_newer_version(std::string_view candidate, std::string_view running);

}  // namespace vantrel::services::update_service
