#pragma once
// Whether the organisation already let a proposal through in spite of a convention, so that the
// prompt convention check does not challenge it again.

#include <span>
#include <string_view>

#include "types/api/resolved_convention_override.hpp"

namespace vantrel::services {

// True when the override is for this convention id (byte for byte), its `proposed_value` equals
// the proposal once both are trimmed of white space and lower-cased (Unicode), and its
// `convention_value` equals the convention's current value byte for byte, so that a changed
// standard makes the old decision stale. An override without either value never matches.
bool override_matches(const types::api::ResolvedConventionOverride& override_record, std::string_view convention_id,
                      std::string_view proposed_value, std::string_view convention_value);

// Whether any of the overrides matches.
bool any_override_matches(std::span<const types::api::ResolvedConventionOverride> overrides,
                          std::string_view convention_id, std::string_view proposed_value,
                          std::string_view convention_value);

}  // namespace vantrel::services
