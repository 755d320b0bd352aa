#include "services/vault/sealed_value.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

#include "services/vault/vault_error.hpp"

namespace vantrel::services {
namespace {

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;
using Mac = std::unique_ptr<EVP_MAC, decltype(&EVP_MAC_free)>;
using MacContext = std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)>;

// The newest message of OpenSSL's error queue, which is then emptied.
std::string take_openssl_error() {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown cipher library error";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

VaultError crypto_failure() {
  return VaultError(VaultErrorKind::Crypto, take_openssl_error());
}

std::array<unsigned char, SealedValue::kHmacSize> hmac_sha1(std::span<const unsigned char> key,
                                                            std::span<const unsigned char> iv,
                                                            std::span<const unsigned char> ciphertext) {
  Mac mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr), &EVP_MAC_free);
  if (!mac) throw crypto_failure();
  MacContext context(EVP_MAC_CTX_new(mac.get()), &EVP_MAC_CTX_free);
  char digest[] = "SHA1";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                         OSSL_PARAM_construct_end()};
  std::array<unsigned char, SealedValue::kHmacSize> result{};
  std::size_t length = 0;
  if (!context || EVP_MAC_init(context.get(), key.data(), key.size(), params) != 1 ||
      EVP_MAC_update(context.get(), iv.data(), iv.size()) != 1 ||
      EVP_MAC_update(context.get(), ciphertext.data(), ciphertext.size()) != 1 ||
      EVP_MAC_final(context.get(), result.data(), &length, result.size()) != 1 || length != result.size()) {
    throw crypto_failure();
  }
  return result;
}

// Runs AES-128-CBC with PKCS#7 padding one way or the other. Returns false when the cipher
// refuses the input, which on decryption means the padding did not check out.
bool run_cipher(bool encrypt, std::span<const unsigned char, VaultKeys::kHalf> key, std::span<const unsigned char> iv,
                std::span<const unsigned char> input, std::vector<unsigned char>& output) {
  CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (!context) return false;
  output.assign(input.size() + VaultKeys::kHalf, 0);
  int update_length = 0;
  int final_length = 0;
  bool ok =
      EVP_CipherInit_ex2(context.get(), EVP_aes_128_cbc(), key.data(), iv.data(), encrypt ? 1 : 0, nullptr) == 1 &&
      EVP_CipherUpdate(context.get(), output.data(), &update_length, input.data(), static_cast<int>(input.size())) ==
          1 &&
      EVP_CipherFinal_ex(context.get(), output.data() + update_length, &final_length) == 1;
  output.resize(ok ? static_cast<std::size_t>(update_length + final_length) : 0);
  return ok;
}

}  // namespace

SealedValue SealedValue::seal(std::span<const unsigned char> plaintext, const VaultKeys& keys) {
  SealedValue sealed;
  if (RAND_bytes(sealed.iv.data(), static_cast<int>(sealed.iv.size())) != 1) throw crypto_failure();
  if (!run_cipher(true, keys.encryption_key(), sealed.iv, plaintext, sealed.payload)) throw crypto_failure();
  sealed.hmac = hmac_sha1(keys.hmac_key(), sealed.iv, sealed.payload);
  return sealed;
}

std::vector<unsigned char> SealedValue::unseal(const VaultKeys& keys) const {
  std::array<unsigned char, kHmacSize> expected = hmac_sha1(keys.hmac_key(), iv, payload);
  if (CRYPTO_memcmp(expected.data(), hmac.data(), kHmacSize) != 0) {
    throw VaultError(VaultErrorKind::Decryption);
  }
  std::vector<unsigned char> plaintext;
  if (!run_cipher(false, keys.encryption_key(), iv, payload, plaintext)) {
    throw VaultError(VaultErrorKind::Decryption, take_openssl_error());
  }
  return plaintext;
}

}  // namespace vantrel::services
