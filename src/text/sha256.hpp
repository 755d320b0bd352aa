#pragma once

#include <string>
#include <string_view>

namespace vantrel::text {

// The SHA-256 digest of `bytes` as 64 lower-case hexadecimal digits. Throws std::runtime_error
// only when the cipher library offers no SHA-256.
std::string sha256_hex(std::string_view bytes);

}  // namespace vantrel::text
