/*
 * Reads and rewrites the YAML block at the top of a text. split_frontmatter finds the fences for
 * both directions: parse_frontmatter loads the YAML between them to get the stored hash, while
 * merge_frontmatter loads it, sets `vantrel` and emits the whole tree again through BlockWriter.
 * non_string_scalar decides both when a string is quoted on writing and when a plain hash is
 * refused on reading, so a change to it affects both sides.
 */
#include "services/sync/frontmatter.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include <cstddef>
#include <string>

#include "errors/app_error.hpp"

namespace vantrel::services::resource_sync {
namespace {

// Bytes, not characters: the fences are ASCII, and the text between them is taken as it is.
const RE2& frontmatter_pattern() {
  static const RE2 pattern = [] {
    RE2::Options options;
    options.set_encoding(RE2::Options::EncodingLatin1);
    options.set_log_errors(false);
    // The closing fence needs a line feed of its own before it: "---\n---\n" alone does not match,
    // while "---\n\n---\n" gives empty YAML. \s also matches line feeds, so blank lines after the
    // closing fence belong to the match, not to the body.
    return RE2(R"((?s)^---\s*\n(.*?)\n---\s*\n)", options);
  }();
  return pattern;
}

// Plain scalars that a YAML reader (1.1 or 1.2) takes for something other than a string.
const RE2& non_string_scalar() {
  static const RE2 pattern(
      R"(^(?:[-+]?(?:[0-9][0-9_]*(?:\.[0-9_]*)?|\.[0-9_]+)(?:[eE][-+]?[0-9]+)?|0[xX][0-9a-fA-F_]+|0o[0-7]+|)"
      R"([-+]?\.(?:inf|Inf|INF)|\.(?:nan|NaN|NAN)|~|null|Null|NULL|true|True|TRUE|false|False|FALSE|)"
      R"(yes|Yes|YES|no|No|NO|on|On|ON|off|Off|OFF|y|Y|n|N|[0-9]+(?::[0-5]?[0-9])+(?:\.[0-9_]*)?)$)");
  return pattern;
}

// Enough for any real frontmatter; a document of aliases that would expand beyond it is refused.
constexpr std::size_t max_emitted_nodes = 100'000;

// Counts a node at each visit, so an aliased subtree counts again wherever it is repeated. Keys
// count too: a mapping with just `vantrel` and its two hashes makes 7 nodes.
class BlockWriter {
 public:
  void write(const YAML::Node& node) {
    if (++nodes_ > max_emitted_nodes) {
      throw AppError::yaml(fmt::format("frontmatter has more than {} nodes", max_emitted_nodes));
    }
    const std::string& tag = node.Tag();
    // yaml-cpp reports "?" for an untagged plain node and "!" for a quoted scalar; neither is a
    // tag to write out.
    if (!tag.empty() && tag != "?" && tag != "!") out_ << YAML::VerbatimTag(tag);
    switch (node.Type()) {
      case YAML::NodeType::Map:
        out_ << YAML::BeginMap;
        for (const auto& entry : node) {
          out_ << YAML::Key;
          write(entry.first);
          out_ << YAML::Value;
          write(entry.second);
        }
        out_ << YAML::EndMap;
        break;
      case YAML::NodeType::Sequence:
        out_ << YAML::BeginSeq;
        for (const auto& item : node) write(item);
        out_ << YAML::EndSeq;
        break;
      case YAML::NodeType::Scalar:
        // A plain scalar of the source ("?") keeps its meaning written plain; a string ("!" when
        // quoted in the source, none when made here) is quoted when plain would change it.
        if (tag != "?" && RE2::FullMatch(node.Scalar(), non_string_scalar())) out_ << YAML::DoubleQuoted;
        out_ << node.Scalar();
        break;
      case YAML::NodeType::Null:
      case YAML::NodeType::Undefined:
        out_ << YAML::Null;
        break;
    }
    // The emitter records an error instead of throwing it, so its state is checked after each
    // node.
    if (!out_.good()) throw AppError::yaml(out_.GetLastError());
  }

  // The emitter ends without a line feed; the closing fence needs one to stand on its own line.
  std::string text() const { return std::string(out_.c_str()) + "\n"; }

 private:
  YAML::Emitter out_;
  std::size_t nodes_ = 0;
};

std::string block_yaml(const YAML::Node& mapping) {
  BlockWriter writer;
  writer.write(mapping);
  return writer.text();
}

}  // namespace

// Both views point into the caller's text and must not outlive it. The match starts at byte 0, so
// its length is the offset of the body.
std::optional<FrontmatterSplit> split_frontmatter(std::string_view text) {
  const re2::StringPiece input(text.data(), text.size());
  re2::StringPiece groups[2];
  if (!frontmatter_pattern().Match(input, 0, input.size(), RE2::ANCHOR_START, groups, 2)) return std::nullopt;
  return FrontmatterSplit{std::string_view(groups[1].data(), groups[1].size()), text.substr(groups[0].size())};
}

std::optional<std::string> parse_frontmatter(std::string_view text) {
  std::optional<FrontmatterSplit> split = split_frontmatter(text);
  if (!split) return std::nullopt;
  try {
    const YAML::Node root = YAML::Load(std::string(split->yaml));
    if (!root.IsMap()) return std::nullopt;
    const YAML::Node block = root["vantrel"];
    if (!block || !block.IsMap()) return std::nullopt;
    const YAML::Node hash = block["content_hash"];
    if (!hash || !hash.IsScalar()) return std::nullopt;
    // A plain scalar that reads as a number or a boolean is no string.
    if (hash.Tag() == "?" && RE2::FullMatch(hash.Scalar(), non_string_scalar())) return std::nullopt;
    return hash.Scalar();
  } catch (const YAML::Exception&) {
    return std::nullopt;
  }
}

YAML::Node frontmatter_mapping(std::string_view version_hash, std::string_view content_hash) {
  YAML::Node mapping(YAML::NodeType::Map);
  mapping["version_hash"] = std::string(version_hash);
  mapping["content_hash"] = std::string(content_hash);
  return mapping;
}

std::string merge_frontmatter(std::string_view content, std::string_view version_hash, std::string_view content_hash,
                              const std::function<void(std::string_view, std::string_view)>& log) {
  std::optional<FrontmatterSplit> split = split_frontmatter(content);
  YAML::Node mapping(YAML::NodeType::Map);
  if (split) {
    try {
      YAML::Node parsed = YAML::Load(std::string(split->yaml));
      // YAML that loads as a list or a scalar leaves the empty mapping in place, without a log
      // line.
      if (parsed.IsMap()) mapping.reset(parsed);
    } catch (const YAML::Exception& error) {
      log("SYNC", fmt::format("Failed to parse existing frontmatter, creating new: {}", error.what()));
    }
  }
  // The whole value is replaced, so other keys under an existing `vantrel` are dropped.
  mapping["vantrel"] = frontmatter_mapping(version_hash, content_hash);
  std::string yaml;
  try {
    yaml = block_yaml(mapping);
  } catch (const YAML::Exception& error) {
    throw AppError::yaml(error.what());
  }
  // The blank line added below for bare content is taken up by the closing fence's match when the
  // result is split again, so repeated merges do not pile up blank lines.
  if (split) return fmt::format("---\n{}---\n{}", yaml, split->body);
  return fmt::format("---\n{}---\n\n{}", yaml, content);
}

}  // namespace vantrel::services::resource_sync
