#pragma once
// Random version-4 UUIDs from OpenSSL's generator: the hook endpoint's per-session secret, the
// random part of instance keys, and the ids of event batches.
//
//   std::string secret = runtime::uuid_v4();   // "3f2b9c1e-8d4a-4e6f-9b1c-0a2d3e4f5a6b"

#include <array>
#include <string>

namespace vantrel::runtime {

// 16 random bytes with the version (4) and variant (10) bits set. Throws AppError (Other) when
// the generator fails.
std::array<unsigned char, 16> uuid_v4_bytes();

// A fresh version-4 UUID as 36 characters: lower-case hex digits in groups of 8-4-4-4-12.
std::string uuid_v4();

}  // namespace vantrel::runtime
