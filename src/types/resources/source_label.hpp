#pragma once
// Where an artifact excerpt came from, as the headings of the artifact context name it
// ("### {} — from {}"): a Slack conversation, an e-mail, a past session, a kind of document.

#include <optional>
#include <string>
#include <string_view>

namespace vantrel::types::resources {

// From the `origin` and `artifact_type` of an artifact's source: "Slack", "email",
// "a past session", "a PRD", "a meeting notes", …; none when neither names anything.
std::optional<std::string> artifact_source_label(std::optional<std::string_view> origin,
                                                 std::optional<std::string_view> artifact_type);

}  // namespace vantrel::types::resources
