/*
 * Reads and writes the vault file through nlohmann::json trees and seals or unseals its entries
 * with the caller's keys. Parsing builds the whole tree first, refusing repeated keys on the way,
 * and then checks the type of each value before taking it, so that bad input surfaces as a
 * VaultError and not as an exception of the JSON library. Writing uses the ordered variant of the
 * library, whose objects keep the order in which members are added. Keys play no part in parsing
 * or writing; they are needed only for the sentinel and the secrets themselves.
 */
#include "services/vault_record.hpp"

#include <set>
#include <span>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "config/environment.hpp"
#include "services/base64.hpp"
#include "services/vault_error.hpp"

namespace vantrel::services {
namespace {

using OrderedJson = nlohmann::ordered_json;

std::span<const unsigned char> as_bytes(std::string_view text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

template <std::size_t N>
std::array<unsigned char, N> random_bytes() {
  std::array<unsigned char, N> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(N)) != 1) {
    throw VaultError(VaultErrorKind::Crypto, "the random generator failed");
  }
  return bytes;
}

// The order of these assignments is the order in the file: iv, hmac, payload. A plain
// nlohmann::json would sort the names and put hmac first.
OrderedJson sealed_json(const SealedValue& sealed) {
  OrderedJson json = OrderedJson::object();
  json["iv"] = base64_encode(sealed.iv);
  json["hmac"] = base64_encode(sealed.hmac);
  json["payload"] = base64_encode(sealed.payload);
  return json;
}

VaultError malformed(std::string cause = {}) { return VaultError(VaultErrorKind::Malformed, std::move(cause)); }

template <std::size_t N>
std::array<unsigned char, N> fixed_bytes(const nlohmann::json& value) {
  // The type is tested first because get<std::string>() on, say, a number throws the library's own
  // type error, and parse calls this outside the try block that translates such errors.
  if (!value.is_string()) throw malformed();
  std::optional<std::vector<unsigned char>> bytes = base64_decode(value.get<std::string>());
  if (!bytes || bytes->size() != N) throw malformed();
  std::array<unsigned char, N> result{};
  std::copy(bytes->begin(), bytes->end(), result.begin());
  return result;
}

// For the payload, whose length varies; the fields of fixed size go through fixed_bytes.
std::vector<unsigned char> any_bytes(const nlohmann::json& value) {
  if (!value.is_string()) throw malformed();
  std::optional<std::vector<unsigned char>> bytes = base64_decode(value.get<std::string>());
  if (!bytes) throw malformed();
  return std::move(*bytes);
}

// Uses find because operator[] on a const object must not be given an absent key. The reference
// points into the caller's tree and is valid only while that tree lives.
const nlohmann::json& member(const nlohmann::json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end()) throw malformed(fmt::format("missing field `{}`", key));
  return *found;
}

SealedValue sealed_from(const nlohmann::json& json) {
  if (!json.is_object()) throw malformed();
  SealedValue sealed;
  sealed.iv = fixed_bytes<SealedValue::kIvSize>(member(json, "iv"));
  sealed.hmac = fixed_bytes<SealedValue::kHmacSize>(member(json, "hmac"));
  sealed.payload = any_bytes(member(json, "payload"));
  return sealed;
}

// The JSON value of the vault file. A key given twice in one object is refused: the file
// would mean two things, and keeping either would hide that.
nlohmann::json parse_json(std::string_view text) {
  // One set of names for each object still open, innermost last, so a name may recur in different
  // objects. The top-level "iv" goes into the first set; the brace after "sentinel" pushes a
  // second set, where another "iv" is new again, and the closing brace drops it.
  std::vector<std::set<std::string>> open_objects;
  auto refuse_repeated_keys = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    if (event == nlohmann::json::parse_event_t::object_start) open_objects.emplace_back();
    if (event == nlohmann::json::parse_event_t::object_end) open_objects.pop_back();
    // insert returns false in `second` when the name is already in the set, so recording the name
    // and testing it are one step.
    if (event == nlohmann::json::parse_event_t::key && !open_objects.back().insert(parsed.get<std::string>()).second) {
      throw malformed(fmt::format("duplicate field `{}`", parsed.get<std::string>()));
    }
    // True keeps the parsed value; false would drop it from the tree.
    return true;
  };
  try {
    return nlohmann::json::parse(text, refuse_repeated_keys);
  } catch (const nlohmann::json::exception& error) {
    // Covers syntax errors from the parser. The duplicate field error is thrown as a VaultError
    // already and needs no translation.
    throw malformed(error.what());
  }
}

}  // namespace

VaultRecord VaultRecord::parse(std::string_view text) {
  nlohmann::json json = parse_json(text);
  if (!json.is_object()) throw malformed();
  const nlohmann::json& version = member(json, "version");
  // Refuses 3.0 as well as "3": a number written with a fraction is a float to the parser, even
  // when its value is whole.
  if (!version.is_number_integer()) throw malformed();
  VaultRecord record;
  record.version = version.get<std::int64_t>();
  // Comes before the other members are looked at, so a file of another version gets this error
  // even if its iv or secrets are missing or shaped differently.
  if (record.version != kVersion) throw VaultError(VaultErrorKind::UnsupportedVersion);
  record.iv = fixed_bytes<SealedValue::kIvSize>(member(json, "iv"));
  auto sentinel = json.find("sentinel");
  // A null counts as absent, which matches to_json: it writes null for a missing sentinel.
  if (sentinel != json.end() && !sentinel->is_null()) record.sentinel = sealed_from(*sentinel);
  const nlohmann::json& secrets = member(json, "secrets");
  if (!secrets.is_object()) throw malformed();
  for (const auto& [name, value] : secrets.items()) record.secrets.emplace(name, sealed_from(value));
  return record;
}

VaultRecord VaultRecord::create(const VaultKeys& keys) {
  VaultRecord record;
  record.iv = random_bytes<SealedValue::kIvSize>();
  std::array<unsigned char, kSentinelSize> proof = random_bytes<kSentinelSize>();
  // The random bytes are not kept in the clear. check_sentinel needs only to see whether they
  // unseal, not what they were.
  record.sentinel = SealedValue::seal(proof, keys);
  return record;
}

std::string VaultRecord::to_json() const {
  OrderedJson json = OrderedJson::object();
  json["version"] = version;
  json["iv"] = base64_encode(iv);
  json["sentinel"] = sentinel ? sealed_json(*sentinel) : OrderedJson(nullptr);
  OrderedJson entries = OrderedJson::object();
  // The map yields names in byte order and the ordered object keeps that order, so saving the same
  // record lists its entries the same way each time.
  for (const auto& [name, sealed] : secrets) entries[name] = sealed_json(sealed);
  json["secrets"] = std::move(entries);
  return json.dump(2);
}

// May change the record: without a sentinel it seals a new one under `keys`, which reaches the
// file only if the caller saves the record afterwards.
void VaultRecord::check_sentinel(const VaultKeys& keys) {
  if (sentinel) {
    std::vector<unsigned char> proof = sentinel->unseal(keys);
    OPENSSL_cleanse(proof.data(), proof.size());
    return;
  }
  std::array<unsigned char, kSentinelSize> proof = random_bytes<kSentinelSize>();
  sentinel = SealedValue::seal(proof, keys);
}

void VaultRecord::set(const std::string& name, std::string_view text, const VaultKeys& keys) {
  // The value is sealed before the map is touched, so if sealing throws, the old entry stays.
  // insert_or_assign is needed because emplace would keep an existing entry.
  secrets.insert_or_assign(name, SealedValue::seal(as_bytes(text), keys));
}

std::string VaultRecord::get(const std::string& name, const VaultKeys& keys) const {
  auto entry = secrets.find(name);
  if (entry == secrets.end()) throw VaultError(VaultErrorKind::SecretNotFound);
  std::vector<unsigned char> plaintext = entry->second.unseal(keys);
  std::string text(plaintext.begin(), plaintext.end());
  // Clears the intermediate buffer before the UTF-8 test can throw. The returned string is a
  // separate copy that belongs to the caller.
  OPENSSL_cleanse(plaintext.data(), plaintext.size());
  if (!config::is_valid_utf8(text)) throw VaultError(VaultErrorKind::NotText);
  return text;
}

}  // namespace vantrel::services
