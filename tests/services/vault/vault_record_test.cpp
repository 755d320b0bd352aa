#include "services/vault/vault_record.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "services/vault/vault_error.hpp"

namespace vantrel::services {
namespace {

const std::string kB16 = "AAAAAAAAAAAAAAAAAAAAAA==";      // 16 zero bytes
const std::string kB20 = "AAAAAAAAAAAAAAAAAAAAAAAAAAA=";  // 20 zero bytes

std::string sealed_json(const std::string& iv, const std::string& hmac) {
  return R"({"iv":")" + iv + R"(","hmac":")" + hmac + R"(","payload":"AAAAAAAAAAAAAAAAAAAAAA=="})";
}

VaultErrorKind parse_failure(const std::string& text) {
  try {
    VaultRecord::parse(text);
  } catch (const VaultError& error) {
    return error.kind();
  }
  ADD_FAILURE() << "parsed: " << text;
  return VaultErrorKind::Crypto;
}

TEST(VaultRecord, WritesThePrettyLayoutWithSecretsInByteOrder) {
  VaultKeys keys = VaultKeys::generate();
  VaultRecord record = VaultRecord::create(keys);
  record.set("user_email", "a@example.com", keys);
  record.set("access_token", "tok", keys);
  record.set("Zeta", "z", keys);

  const std::string b64 = "[A-Za-z0-9+/]+=*";
  const std::string sealed = "\\{\n      \"iv\": \"" + b64 + "\",\n      \"hmac\": \"" + b64 +
                             "\",\n      \"payload\": \"" + b64 + "\"\n    \\}";
  const std::string layout = "\\{\n  \"version\": 3,\n  \"iv\": \"" + b64 + "\",\n  \"sentinel\": \\{\n    \"iv\": \"" +
                             b64 + "\",\n    \"hmac\": \"" + b64 + "\",\n    \"payload\": \"" + b64 +
                             "\"\n  \\},\n  \"secrets\": \\{\n    \"Zeta\": " + sealed +
                             ",\n    \"access_token\": " + sealed + ",\n    \"user_email\": " + sealed + "\n  \\}\n\\}";
  std::string text = record.to_json();
  EXPECT_TRUE(std::regex_match(text, std::regex(layout))) << text;

  VaultRecord empty = VaultRecord::create(keys);
  std::string empty_text = empty.to_json();
  EXPECT_NE(empty_text.find("\"secrets\": {}\n}"), std::string::npos) << empty_text;
  EXPECT_EQ(empty_text.back(), '}');
}

TEST(VaultRecord, RoundTripsEveryEntryAndTheUnusedIv) {
  VaultKeys keys = VaultKeys::generate();
  VaultRecord record = VaultRecord::create(keys);
  record.set("access_token", "tok", keys);
  record.set("someone_elses_entry", "kept", keys);
  VaultRecord read = VaultRecord::parse(record.to_json());
  EXPECT_EQ(read.iv, record.iv);
  EXPECT_EQ(read.sentinel, record.sentinel);
  EXPECT_EQ(read.secrets, record.secrets);
  EXPECT_EQ(read.get("someone_elses_entry", keys), "kept");
  read.check_sentinel(keys);
}

TEST(VaultRecord, GetReportsMissingEntriesAndNonTextPlaintexts) {
  VaultKeys keys = VaultKeys::generate();
  VaultRecord record = VaultRecord::create(keys);
  record.set("bytes", std::string("\xff\xfe", 2), keys);
  try {
    record.get("access_token", keys);
    ADD_FAILURE();
  } catch (const VaultError& error) {
    EXPECT_EQ(error.text(), "No secret was found with that name.");
  }
  try {
    record.get("bytes", keys);
    ADD_FAILURE();
  } catch (const VaultError& error) {
    EXPECT_EQ(error.text(), "An error occured in the type converter deserializing the secret to the requested type.");
  }
}

TEST(VaultRecord, NullOrMissingSentinelIsRegeneratedAndForeignKeysAreRefused) {
  VaultKeys keys = VaultKeys::generate();
  for (const std::string& sentinel : {std::string(R"("sentinel":null,)"), std::string()}) {
    VaultRecord record = VaultRecord::parse(R"({"version":3,"iv":")" + kB16 + "\"," + sentinel + R"("secrets":{}})");
    EXPECT_FALSE(record.sentinel);
    record.check_sentinel(keys);
    ASSERT_TRUE(record.sentinel);
    EXPECT_EQ(record.sentinel->unseal(keys).size(), VaultRecord::kSentinelSize);
  }
  VaultRecord record = VaultRecord::create(keys);
  EXPECT_THROW(record.check_sentinel(VaultKeys::generate()), VaultError);
}

TEST(VaultRecord, RefusesFilesThatAreNotAVaultRecord) {
  const std::string head = R"({"version":3,"iv":")" + kB16 + "\",";
  struct Case {
    std::string text;
    VaultErrorKind kind;
  };
  const std::vector<Case> cases = {
      {R"({"version":2,"iv":")" + kB16 + R"(","secrets":{}})", VaultErrorKind::UnsupportedVersion},
      {"", VaultErrorKind::Malformed},
      {"{\"version\":3,", VaultErrorKind::Malformed},
      {R"({"iv":")" + kB16 + R"(","secrets":{}})", VaultErrorKind::Malformed},
      {R"({"version":3,"secrets":{}})", VaultErrorKind::Malformed},
      {head + "\"sentinel\":null}", VaultErrorKind::Malformed},
      {R"({"version":3,"iv":"AAAA","secrets":{}})", VaultErrorKind::Malformed},
      {R"({"version":3,"iv":"not base64!!","secrets":{}})", VaultErrorKind::Malformed},
      {head + R"("secrets":{"a":)" + sealed_json(kB16, kB16) + "}}", VaultErrorKind::Malformed},
      {head + R"("secrets":{"a":)" + sealed_json(kB20, kB20) + "}}", VaultErrorKind::Malformed},
      {head + R"("secrets":{},"secrets":{}})", VaultErrorKind::Malformed},
      {head + R"("secrets":{"a":)" + sealed_json(kB16, kB20) + R"(,"a":)" + sealed_json(kB16, kB20) + "}}",
       VaultErrorKind::Malformed},
      {head + R"("secrets":[]})", VaultErrorKind::Malformed},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_failure(c.text), c.kind) << c.text;

  EXPECT_NO_THROW(VaultRecord::parse(head + R"("secrets":{"a":)" + sealed_json(kB16, kB20) + "}}"));
}

TEST(VaultRecord, MalformedTextCarriesTheReadersError) {
  try {
    VaultRecord::parse(R"({"iv":")" + kB16 + R"(","secrets":{}})");
    ADD_FAILURE() << "a record without a version was read";
  } catch (const VaultError& error) {
    EXPECT_EQ(error.text(),
              "The contents of the store did not match what was expected: missing field `version` at line 1 column 46");
  }
}

TEST(VaultRecord, UnsupportedVersionText) {
  try {
    VaultRecord::parse(R"({"version":2,"iv":")" + kB16 + R"(","secrets":{}})");
    ADD_FAILURE() << "version 2 was read";
  } catch (const VaultError& error) {
    EXPECT_EQ(error.text(), "An attempt was made to open a vault with an unsupported version.");
  }
}

}  // namespace
}  // namespace vantrel::services
