#pragma once
// What a transfer of AsyncHttpTransport ended with, read from its failure text.

#include <string_view>

namespace vantrel::services {

// The failure that on_end gives when no byte came for the request's read_idle_limit, as opposed
// to a refused or broken connection or curl's own limits.
bool is_idle_timeout(std::string_view failure);

}  // namespace vantrel::services
