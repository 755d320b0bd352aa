#include "services/project/agent_config_file.hpp"

#include <fmt/format.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <yaml-cpp/yaml.h>

#include <string>
#include <vector>

#include "errors/app_error.hpp"
#include "text/text_file.hpp"

namespace vantrel::services {
namespace {

constexpr std::string_view string_tag = "tag:yaml.org,2002:str";
constexpr std::string_view core_schema_tag_prefix = "tag:yaml.org,2002:";

// What a plain (unquoted, untagged) scalar means in the YAML core schema when it is not a
// string: a null, a boolean, an integer or a float.
bool plain_scalar_is_not_string(const std::string& text) {
  static const RE2 non_string(
      "~|null|Null|NULL|true|True|TRUE|false|False|FALSE"
      "|[-+]?[0-9]+|0o[0-7]+|0x[0-9a-fA-F]+"
      "|[-+]?(\\.[0-9]+|[0-9]+(\\.[0-9]*)?)([eE][-+]?[0-9]+)?"
      "|[-+]?\\.(inf|Inf|INF)|\\.nan|\\.NaN|\\.NAN");
  return text.empty() || RE2::FullMatch(text, non_string);
}

// Whether a node holds a string. yaml-cpp marks quoted scalars with the tag "!" and plain ones
// with "?"; any other tag is looked through to the scalar it tags, except the core schema's
// own tags, which say what the value is.
bool is_string_value(const YAML::Node& node) {
  if (!node.IsScalar()) return false;
  const std::string& tag = node.Tag();
  if (tag == "!" || tag == string_tag) return true;
  if (std::string_view(tag).starts_with(core_schema_tag_prefix)) return false;
  return !plain_scalar_is_not_string(node.Scalar());
}

std::optional<std::string> top_level_string(const YAML::Node& document, std::string_view key) {
  for (const auto& entry : document) {
    if (entry.first.IsScalar() && entry.first.Scalar() == key) {
      if (is_string_value(entry.second)) return entry.second.Scalar();
      return std::nullopt;
    }
  }
  return std::nullopt;
}

YAML::Node parse_single_document(const std::string& text) {
  std::vector<YAML::Node> documents;
  try {
    documents = YAML::LoadAll(text);
  } catch (const YAML::Exception& error) {
    throw AppError::yaml(error.what());
  }
  if (documents.size() > 1) {
    throw AppError::yaml("deserializing from YAML containing more than one document is not supported");
  }
  return documents.empty() ? YAML::Node() : documents.front();
}

}  // namespace

std::optional<DetectedProject> read_agent_config_project(const std::filesystem::path& dir) {
  std::filesystem::path path = dir / ".agent" / "config.yml";
  struct stat metadata {};
  if (::stat(path.c_str(), &metadata) != 0) return std::nullopt;

  text::FileRead file = text::read_utf8_file(path);
  if (!file.content) throw AppError::io(file.message);
  YAML::Node document = parse_single_document(*file.content);
  if (!document.IsMap()) return std::nullopt;

  auto org = top_level_string(document, "org");
  auto project = top_level_string(document, "project");
  if (!org || !project) return std::nullopt;
  return DetectedProject{.org = std::move(*org),
                         .project = std::move(*project),
                         .organization_slug = top_level_string(document, "organization_slug"),
                         .remote_url = std::nullopt};
}

std::string yaml_string_scalar(std::string_view value) {
  constexpr std::string_view indicators = "-?:,[]{}#&*!|>'\"%@`";
  bool quote = plain_scalar_is_not_string(std::string(value)) ||
               indicators.find(value.front()) != std::string_view::npos || value.front() == ' ' ||
               value.back() == ' ' || value.back() == ':' || value.find(": ") != std::string_view::npos ||
               value.find(" #") != std::string_view::npos;
  for (unsigned char c : value) {
    if (c < 0x20 || c == 0x7f) quote = true;
  }
  if (!quote) return std::string(value);
  std::string quoted = "\"";
  for (unsigned char c : value) {
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += static_cast<char>(c);
    } else if (c == '\n') {
      quoted += "\\n";
    } else if (c == '\t') {
      quoted += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      quoted += fmt::format("\\x{:02x}", c);
    } else {
      quoted += static_cast<char>(c);
    }
  }
  return quoted + "\"";
}

std::string agent_config_text(std::string_view org, std::string_view project) {
  return fmt::format("# vantrel project configuration\norg: {}\nproject: {}\n", yaml_string_scalar(org),
                     yaml_string_scalar(project));
}

}  // namespace vantrel::services
