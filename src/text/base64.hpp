#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::text {

// Standard Base64 (RFC 4648 alphabet with "+" and "/") with "=" padding.
std::string base64_encode(std::span<const unsigned char> bytes);

// Strict decoding of padded standard Base64: the length must be a multiple of 4, only the
// alphabet may appear, padding only at the end, and unused trailing bits must be zero.
// Anything else gives nothing.
std::optional<std::vector<unsigned char>> base64_decode(std::string_view text);

}  // namespace vantrel::text
