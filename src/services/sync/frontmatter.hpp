#pragma once
// The YAML frontmatter block of the files the synchronisation writes into `.claude`: under the
// key `vantrel`, the service's version hash and the SHA-256 of the service's content.
//
//   ---
//   name: code-reviewer          <- the service's own frontmatter keys, in their order
//   vantrel:
//     version_hash: "v1"
//     content_hash: "3b4c…"
//   ---
//   body
//
// The frontmatter is "---", optional white space, a line feed, the YAML, a line feed, "---",
// optional white space and a line feed, at the very start of the text.

#include <yaml-cpp/yaml.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel::services::resource_sync {

// Where a text's frontmatter lies: the YAML between the fences and the body after them.
struct FrontmatterSplit {
  std::string_view yaml;
  std::string_view body;
};
std::optional<FrontmatterSplit> split_frontmatter(std::string_view text);

// The content hash stored under `vantrel` / `content_hash` of the text's frontmatter, when that
// is a YAML string; none for no frontmatter, YAML that does not parse, or any other shape.
std::optional<std::string> parse_frontmatter(std::string_view text);

// The mapping {version_hash, content_hash}, both strings, in that order.
YAML::Node frontmatter_mapping(std::string_view version_hash, std::string_view content_hash);

// The file text for the service's `content`. With frontmatter: its mapping with `vantrel` set
// (replaced where it stands, else added last), written anew as block YAML, then the body
// ("---\n{yaml}---\n{body}"); frontmatter that does not parse (a debug line "Failed to parse
// existing frontmatter, creating new: {}" under SYNC through `log`) or is no mapping starts from
// an empty mapping. Without frontmatter: "---\n{yaml}---\n\n{content}". Comments and the layout
// of the service's YAML are not kept. A string that would read back as another type (a hash of
// digits only) is quoted. Throws AppError Yaml when the YAML cannot be written.
std::string merge_frontmatter(std::string_view content, std::string_view version_hash, std::string_view content_hash,
                              const std::function<void(std::string_view, std::string_view)>& log);

}  // namespace vantrel::services::resource_sync
