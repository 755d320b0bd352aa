#include <gtest/gtest.h>

#include <numeric>

#include "services/vault/sealed_value.hpp"
#include "services/vault/vault_error.hpp"
#include "services/vault/vault_keys.hpp"
#include "support/files.hpp"
#include "support/temp_env.hpp"

namespace vantrel::services {
namespace {

const std::string kDecryptionText =
    "There was an error decrypting the secrets store. Check the password or key file and verify the store has "
    "not been tampered with";
const std::string kInvalidKeyText = "An invalid key file was supplied.";

std::vector<unsigned char> bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

std::array<unsigned char, 32> counting_key() {
  std::array<unsigned char, 32> bytes{};
  std::iota(bytes.begin(), bytes.end(), 0);
  return bytes;
}

std::string pem_around(const std::string& base64) {
  return "-----BEGIN PRIVATE KEY-----\n" + base64 + "\n-----END PRIVATE KEY-----\n";
}

TEST(VaultKeys, KeyFileIsThreePemLinesOf99Bytes) {
  VaultKeys keys(counting_key());
  std::string pem = keys.to_pem();
  EXPECT_EQ(pem.size(), 99u);
  EXPECT_EQ(pem, pem_around("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="));
  EXPECT_EQ(VaultKeys::from_key_file_content(pem).to_pem(), pem);
}

TEST(VaultKeys, AcceptsRawBytesAndLoosePemText) {
  const std::string expected = VaultKeys(counting_key()).to_pem();
  const std::string body = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
  const std::string raw(reinterpret_cast<const char*>(counting_key().data()), 32);
  const std::vector<std::string> accepted = {
      raw,
      "comment line\r\n  -----BEGIN PRIVATE KEY-----  \r\nAAECAwQFBgcICQoLDA0O\r\n DxAREhMUFRYXGBkaGxwdHh8= \r\n"
      "-----END PRIVATE KEY-----",
      pem_around(body) + "trailing text\n",
  };
  for (const std::string& content : accepted) {
    EXPECT_EQ(VaultKeys::from_key_file_content(content).to_pem(), expected) << content;
  }
}

TEST(VaultKeys, RefusesWrongSizesAndBrokenPem) {
  const std::string body = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
  const std::vector<std::string> refused = {
      std::string(31, 'k'),
      std::string(4097, 'k'),
      pem_around("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHg=="),  // 31 bytes
      pem_around("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8g"),  // 33 bytes
      pem_around("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8"),   // unpadded
      "-----BEGIN PRIVATE KEY-----\n" + body + "\n",               // no end marker
      "-----BEGIN PUBLIC KEY-----\n" + body + "\n-----END PUBLIC KEY-----\n",
  };
  for (const std::string& content : refused) {
    try {
      VaultKeys::from_key_file_content(content);
      ADD_FAILURE() << "accepted: " << content;
    } catch (const VaultError& error) {
      EXPECT_EQ(error.text(), kInvalidKeyText);
    }
  }
}

TEST(VaultKeys, ReadsKeyFileFromDiskAndReportsMissingFile) {
  vantrel::testing::TempDir dir;
  const auto path = dir.path() / "key";
  VaultKeys keys = VaultKeys::generate();
  ASSERT_FALSE(keys.write_key_file(path));
  EXPECT_EQ(vantrel::testing::file_mode(path), 0600u);
  EXPECT_EQ(VaultKeys::read_key_file(path).to_pem(), keys.to_pem());
  EXPECT_FALSE(std::filesystem::exists(path.string() + ".tmp"));

  try {
    VaultKeys::read_key_file(dir.path() / "missing");
    ADD_FAILURE() << "a missing key file was read";
  } catch (const VaultError& error) {
    EXPECT_EQ(error.kind(), VaultErrorKind::Io);
    EXPECT_EQ(error.text().rfind("An IO error occurred reading or writing from/to the secrets store: ", 0), 0u)
        << error.text();
  }
}

TEST(SealedValue, RoundTripsWithFreshIvAndPkcs7Length) {
  VaultKeys keys = VaultKeys::generate();
  for (std::size_t length : {0u, 1u, 15u, 16u, 17u, 200u}) {
    std::vector<unsigned char> plaintext(length, 'x');
    SealedValue first = SealedValue::seal(plaintext, keys);
    SealedValue second = SealedValue::seal(plaintext, keys);
    EXPECT_EQ(first.payload.size(), 16 * (length / 16 + 1));
    EXPECT_NE(first.iv, second.iv);
    EXPECT_EQ(first.unseal(keys), plaintext);
  }
}

TEST(SealedValue, RefusesTamperingAndForeignKeysBeforeDecrypting) {
  VaultKeys keys = VaultKeys::generate();
  SealedValue sealed = SealedValue::seal(bytes_of("secret token"), keys);

  SealedValue flipped_payload = sealed;
  flipped_payload.payload[3] ^= 1;
  SealedValue flipped_hmac = sealed;
  flipped_hmac.hmac[19] ^= 1;
  SealedValue flipped_iv = sealed;
  flipped_iv.iv[0] ^= 1;
  for (const SealedValue* tampered : {&flipped_payload, &flipped_hmac, &flipped_iv}) {
    try {
      tampered->unseal(keys);
      ADD_FAILURE() << "tampered value was opened";
    } catch (const VaultError& error) {
      EXPECT_EQ(error.text(), kDecryptionText + ".");
    }
  }
  EXPECT_THROW(sealed.unseal(VaultKeys::generate()), VaultError);
}

TEST(SealedValue, BadPaddingUnderAValidHmacIsADecryptionErrorWithTheCipherText) {
  // Same HMAC key, different encryption key: the HMAC checks out, the padding does not.
  std::array<unsigned char, 32> bytes = counting_key();
  VaultKeys sealing_keys(bytes);
  bytes[0] ^= 0xff;
  VaultKeys other_cipher_key(bytes);
  SealedValue sealed = SealedValue::seal(bytes_of("0123456789abcdef0123456789"), sealing_keys);
  bool padding_error_seen = false;
  // One in 256 wrong keys happens to produce valid padding; a few values make that irrelevant.
  for (int attempt = 0; attempt < 8 && !padding_error_seen; ++attempt) {
    try {
      sealed.unseal(other_cipher_key);
      sealed = SealedValue::seal(bytes_of("0123456789abcdef0123456789"), sealing_keys);
    } catch (const VaultError& error) {
      EXPECT_EQ(error.kind(), VaultErrorKind::Decryption);
      EXPECT_EQ(error.text().rfind(kDecryptionText + ": ", 0), 0u) << error.text();
      EXPECT_GT(error.text().size(), kDecryptionText.size() + 2);
      padding_error_seen = true;
    }
  }
  EXPECT_TRUE(padding_error_seen);
}

}  // namespace
}  // namespace vantrel::services
