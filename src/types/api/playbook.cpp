/*
 * Sorts playbooks for merging, grades convention breaches and prints conventions; the functions
 * share no state.
 */
#include "types/api/playbook.hpp"

#include <algorithm>

#include "text/case.hpp"
#include "text/white_space.hpp"
#include "types/api/pretty_list.hpp"

namespace vantrel::types::api {
ConventionMode convention_mode(const PlaybookConvention& convention) {
  if (!convention.challenge_on_deviation) return ConventionMode::LogOnly;
  const std::string_view severity =
      convention.challenge_severity ? text::trim_white_space(*convention.challenge_severity) : std::string_view();
  // The whole text must match: " Error " gives Block, while "errors" or a missing severity, read
  // here as empty, gives Challenge.
  return text::to_ascii_lower(severity) == "error" ? ConventionMode::Block : ConventionMode::Challenge;
}

std::vector<Playbook> platform_playbooks_first(std::vector<Playbook> playbooks) {
  // A plain partition could shuffle each group; here org A, platform B, org C, platform D becomes
  // B, D, A, C.
  std::stable_partition(playbooks.begin(), playbooks.end(),
                        [](const Playbook& playbook) { return playbook.owner_type == "platform"; });
  return playbooks;
}

std::string serialize_playbook_convention(std::span<const PlaybookConvention> conventions) {
  return write_pretty_list(conventions);
}

}  // namespace vantrel::types::api
