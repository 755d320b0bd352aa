#include "types/api/playbook.hpp"

#include <algorithm>

#include "json/utf8.hpp"
#include "types/api/pretty_list.hpp"

namespace vantrel::types::api {
namespace {

std::string ascii_lower(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

}  // namespace

ConventionMode convention_mode(const PlaybookConvention& convention) {
  if (!convention.challenge_on_deviation) return ConventionMode::LogOnly;
  const std::string_view severity =
      convention.challenge_severity ? json::trim_white_space(*convention.challenge_severity) : std::string_view();
  return ascii_lower(severity) == "error" ? ConventionMode::Block : ConventionMode::Challenge;
}

std::vector<Playbook> platform_playbooks_first(std::vector<Playbook> playbooks) {
  std::stable_partition(playbooks.begin(), playbooks.end(),
                        [](const Playbook& playbook) { return playbook.owner_type == "platform"; });
  return playbooks;
}

std::string serialize_playbook_convention(std::span<const PlaybookConvention> conventions) {
  return write_pretty_list(conventions);
}

}  // namespace vantrel::types::api
