/*
 * Decides whether a recorded override covers a proposal: identifiers and the convention's value
 * are compared exactly, the proposal loosely.
 */
#include "services/client/convention_override_match.hpp"

#include <algorithm>
#include <string>

#include "text/case.hpp"
#include "text/white_space.hpp"

namespace vantrel::services {
namespace {

// Applied to both sides of the comparison, so " Use Tabs " and "use tabs" count as the same
// proposal.
std::string normalised_proposal(std::string_view text) {
  return text::to_lower_simple(text::trim_white_space(text));
}

}  // namespace

bool override_matches(const types::api::ResolvedConventionOverride& override_record, std::string_view convention_id,
                      std::string_view proposed_value, std::string_view convention_value) {
  if (override_record.convention_id != convention_id) return false;
  // Must come before the dereferences below, since either value may be absent.
  if (!override_record.proposed_value || !override_record.convention_value) return false;
  if (*override_record.convention_value != convention_value) return false;
  return normalised_proposal(*override_record.proposed_value) == normalised_proposal(proposed_value);
}

bool any_override_matches(std::span<const types::api::ResolvedConventionOverride> overrides,
                          std::string_view convention_id, std::string_view proposed_value,
                          std::string_view convention_value) {
  // Stops at the first match; an empty span gives false.
  return std::any_of(overrides.begin(), overrides.end(), [&](const types::api::ResolvedConventionOverride& record) {
    return override_matches(record, convention_id, proposed_value, convention_value);
  });
}

}  // namespace vantrel::services
