#pragma once
// HTTP status codes as log lines show them.

#include <cstdint>
#include <string>
#include <string_view>

namespace vantrel::services {

// The standard reason phrase of a status code ("Not Found"); empty for a code without one.
std::string_view reason_phrase(std::uint16_t status);

// The code's three digits, a space and its reason phrase: "404 Not Found", and
// "599 <unknown status code>" for a code without a phrase.
std::string status_text(std::uint16_t status);

}  // namespace vantrel::services
