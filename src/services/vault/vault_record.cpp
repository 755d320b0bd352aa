/*
 * Converts the vault file between its JSON text and a record of raw bytes, and seals or unseals
 * single entries with the caller's keys. Reading has two stages: the JSON reader first fills
 * structs that still hold Base64 text, then every byte string is decoded into the record; writing
 * runs the two stages backwards. Neither direction needs keys, so a vault can be parsed and
 * written again with its secrets still sealed. Keys come in only to create a vault, to check its
 * sentinel and to set or get a secret.
 */
#include "services/vault/vault_record.hpp"

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <map>
#include <span>
#include <vector>

#include "json/json.hpp"
#include "services/vault/vault_error.hpp"
#include "text/base64.hpp"
#include "text/utf8.hpp"

namespace vantrel::services {
namespace {

// The vault file as it is written: every byte string in Base64.
struct SealedValueText {
  std::string iv;
  std::string hmac;
  std::string payload;
};

constexpr auto describe(json::Tag<SealedValueText>) {
  using R = SealedValueText;
  return json::record("SealedValue", json::required("iv", &R::iv), json::required("hmac", &R::hmac),
                      json::required("payload", &R::payload));
}

// The secrets object. Unlike a plain map it refuses a name given twice: the file would then
// hold two values for one secret, and keeping either would hide that.
struct DistinctNamesCodec {
  using Secrets = std::map<std::string, SealedValueText>;

  // Walks the object member by member instead of using the map's own codec, because a repeat can
  // be noticed only while the names are still arriving one at a time.
  static void read(json::Reader& in, Secrets& out) {
    json::detail::open_container(in, '{', "a map");
    out.clear();
    bool first = true;
    std::string name;
    while (in.next_member(first)) {
      in.read_string_body(name);
      in.expect_colon();
      // This test must come before `out[name]`, which creates the entry. Given {"a": ..., "a":
      // ...}, the first "a" finds the map empty and is stored, and the second one fails here
      // before its value is read.
      if (out.contains(name)) in.fail_data_in_object(fmt::format("duplicate field `{}`", name));
      json::Codec<SealedValueText>::read(in, out[name]);
    }
    in.end_object();
    in.leave_nesting();
  }
  static void write(json::Writer& out, const Secrets& secrets) { json::Codec<Secrets>::write(out, secrets); }
};

struct VaultFileText {
  std::int64_t version = 0;
  std::string iv;
  std::optional<SealedValueText> sentinel;
  std::map<std::string, SealedValueText> secrets;
};

// These names are the file format: changing one makes existing vaults unreadable. Only the secrets
// need the stricter codec, since their names are data and not fixed fields.
constexpr auto describe(json::Tag<VaultFileText>) {
  using R = VaultFileText;
  return json::record("VaultRecord", json::required("version", &R::version), json::required("iv", &R::iv),
                      json::optional("sentinel", &R::sentinel),
                      json::required("secrets", &R::secrets).via<DistinctNamesCodec>());
}

// A view and not a copy, so the result must not outlive the storage behind `text`.
std::span<const unsigned char> as_bytes(std::string_view text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

template <std::size_t N>
std::array<unsigned char, N> random_bytes() {
  std::array<unsigned char, N> bytes{};
  // RAND_bytes reports success with 1 alone; its failures are 0 or -1, so a test for non-zero
  // would let -1 through with the array still zeroed.
  if (RAND_bytes(bytes.data(), static_cast<int>(N)) != 1) {
    throw VaultError(VaultErrorKind::Crypto, "the random generator failed");
  }
  return bytes;
}

VaultError malformed(std::string cause = {}) {
  return VaultError(VaultErrorKind::Malformed, std::move(cause));
}

std::vector<unsigned char> decoded(const std::string& text) {
  std::optional<std::vector<unsigned char>> bytes = text::base64_decode(text);
  if (!bytes) throw malformed();
  return std::move(*bytes);
}

template <std::size_t N>
std::array<unsigned char, N> decoded_exactly(const std::string& text) {
  std::vector<unsigned char> bytes = decoded(text);
  // The copy below relies on this test: with N = 16, 17 decoded bytes would run past the array,
  // and 15 would leave a zero byte at its end.
  if (bytes.size() != N) throw malformed();
  std::array<unsigned char, N> result{};
  std::copy(bytes.begin(), bytes.end(), result.begin());
  return result;
}

// The payload is the one part of free length. Nothing is unsealed here, so a file sealed under
// other keys still parses.
SealedValue sealed_from(const SealedValueText& text) {
  SealedValue sealed;
  sealed.iv = decoded_exactly<SealedValue::kIvSize>(text.iv);
  sealed.hmac = decoded_exactly<SealedValue::kHmacSize>(text.hmac);
  sealed.payload = decoded(text.payload);
  return sealed;
}

SealedValueText text_of(const SealedValue& sealed) {
  return {text::base64_encode(sealed.iv), text::base64_encode(sealed.hmac), text::base64_encode(sealed.payload)};
}

}  // namespace

VaultRecord VaultRecord::parse(std::string_view text) {
  json::ReadResult<VaultFileText> file = json::read_bytes<VaultFileText>(text);
  if (!file) throw malformed(file.error().to_string());
  // Tested before any Base64 is decoded: a version 2 file whose iv is not Base64 is reported as
  // unsupported, not as malformed.
  if (file->version != kVersion) throw VaultError(VaultErrorKind::UnsupportedVersion);
  VaultRecord record;
  record.version = file->version;
  record.iv = decoded_exactly<SealedValue::kIvSize>(file->iv);
  if (file->sentinel) record.sentinel = sealed_from(*file->sentinel);
  for (const auto& [name, sealed] : file->secrets) record.secrets.emplace(name, sealed_from(sealed));
  return record;
}

std::string VaultRecord::to_json() const {
  VaultFileText file{.version = version, .iv = text::base64_encode(iv), .sentinel = std::nullopt, .secrets = {}};
  if (sentinel) file.sentinel = text_of(*sentinel);
  for (const auto& [name, sealed] : secrets) file.secrets.emplace(name, text_of(sealed));
  return json::write_pretty(file);
}

VaultRecord VaultRecord::create(const VaultKeys& keys) {
  VaultRecord record;
  record.iv = random_bytes<SealedValue::kIvSize>();
  std::array<unsigned char, kSentinelSize> proof = random_bytes<kSentinelSize>();
  record.sentinel = SealedValue::seal(proof, keys);
  return record;
}

// Not const because a vault without a sentinel gains one here. The new sentinel exists only in
// this record until the caller writes out the text of to_json.
void VaultRecord::check_sentinel(const VaultKeys& keys) {
  if (sentinel) {
    std::vector<unsigned char> proof = sentinel->unseal(keys);
    // The bytes themselves are not compared with anything; that they unsealed is the proof.
    // OPENSSL_cleanse is used because a plain memset just before the vector is freed may be
    // optimised away.
    OPENSSL_cleanse(proof.data(), proof.size());
    return;
  }
  std::array<unsigned char, kSentinelSize> proof = random_bytes<kSentinelSize>();
  sentinel = SealedValue::seal(proof, keys);
}

void VaultRecord::set(const std::string& name, std::string_view text, const VaultKeys& keys) {
  secrets.insert_or_assign(name, SealedValue::seal(as_bytes(text), keys));
}

std::string VaultRecord::get(const std::string& name, const VaultKeys& keys) const {
  auto entry = secrets.find(name);
  if (entry == secrets.end()) throw VaultError(VaultErrorKind::SecretNotFound);
  std::vector<unsigned char> plaintext = entry->second.unseal(keys);
  std::string text(plaintext.begin(), plaintext.end());
  OPENSSL_cleanse(plaintext.data(), plaintext.size());
  // Checked after the wipe, so the plaintext buffer is cleared on the failing path too.
  if (!text::is_valid_utf8(text)) throw VaultError(VaultErrorKind::NotText);
  return text;
}

}  // namespace vantrel::services
