// The sign-in answers: device code, tokens and the signed-in user.

#include <gtest/gtest.h>

#include "types/api/sign_in.hpp"

namespace vantrel::types::api {
namespace {

// Gives "ok" on success and the error text otherwise, so one string comparison covers both
// outcomes. A check against "ok" with EXPECT_NE asks only for a refusal, whatever its wording.
template <class T>
std::string sign_in_error_of(std::string_view text) {
  auto result = json::read_bytes<T>(text);
  return result ? "ok" : result.error().to_string();
}

TEST(SignInRecords, DeviceAnswerReadsWithAndWithoutTheCompleteAddress) {
  // The two raw strings are adjacent literals that the compiler joins into one JSON text. The
  // unknown `extra` key at the end must be ignored.
  auto full = json::read_bytes<AuthDeviceResponse>(
      R"({"device_code":"d","user_code":"AB-12","verification_uri":"https://w/v",)"
      R"("verification_uri_complete":"https://w/v?c=AB-12","expires_in":900,"interval":5,"extra":true})");
  ASSERT_TRUE(full) << full.error().to_string();
  EXPECT_EQ(full->device_code, "d");
  EXPECT_EQ(full->user_code, "AB-12");
  EXPECT_EQ(full->verification_uri_complete, "https://w/v?c=AB-12");
  EXPECT_EQ(full->expires_in, 900u);
  EXPECT_EQ(full->interval, 5u);

  // The array follows member order, so the null in fourth place stands for the absent complete
  // address and keeps 900 and 0 lined up with the lifetime and the interval. An interval of 0 is
  // read as it stands; the record sets no minimum.
  auto bare = json::read_bytes<AuthDeviceResponse>(R"(["d","AB-12","https://w/v",null,900,0])");
  ASSERT_TRUE(bare) << bare.error().to_string();
  EXPECT_EQ(bare->verification_uri_complete, std::nullopt);
  EXPECT_EQ(bare->interval, 0u);
}

TEST(SignInRecords, DeviceAnswerNeedsItsLifetimeAndInterval) {
  // A missing key is noticed only when the object closes, so the reported column is that of the
  // closing brace: 73 here, and 71 in the next case because `interval` is two characters shorter
  // than `expires_in`.
  EXPECT_EQ(sign_in_error_of<AuthDeviceResponse>(
                R"({"device_code":"d","user_code":"u","verification_uri":"v","expires_in":1})"),
            "missing field `interval` at line 1 column 73");
  EXPECT_EQ(sign_in_error_of<AuthDeviceResponse>(
                R"({"device_code":"d","user_code":"u","verification_uri":"v","interval":1})"),
            "missing field `expires_in` at line 1 column 71");
  // The array form must hold the optional address too, even as null.
  EXPECT_NE(sign_in_error_of<AuthDeviceResponse>(R"(["d","u","v"])"), "ok");
}

TEST(SignInRecords, TokenAnswerRefreshTokenIsOptionalAndLifetimeIsUnsigned32) {
  // A missing refresh token and a null one both read as nullopt, so callers need a single test for
  // "no refresh token".
  auto without = json::read_bytes<AuthTokenResponse>(R"({"access_token":"a","expires_in":3600,"token_type":"Bearer"})");
  ASSERT_TRUE(without);
  EXPECT_EQ(without->refresh_token, std::nullopt);
  auto with_null = json::read_bytes<AuthTokenResponse>(
      R"({"access_token":"a","refresh_token":null,"expires_in":1,"token_type":"B"})");
  ASSERT_TRUE(with_null);
  EXPECT_EQ(with_null->refresh_token, std::nullopt);
  auto array = json::read_bytes<AuthTokenResponse>(R"(["a","r",7200,"Bearer"])");
  ASSERT_TRUE(array);
  EXPECT_EQ(array->refresh_token, "r");
  EXPECT_EQ(array->expires_in, 7200u);

  // 4294967296 is 2 to the power of 32, one more than an unsigned 32-bit number can hold. It must
  // be refused, since wrapping would turn it into a lifetime of 0 seconds; -1 is refused for the
  // same type.
  EXPECT_NE(sign_in_error_of<AuthTokenResponse>(R"({"access_token":"a","expires_in":4294967296,"token_type":"B"})"),
            "ok");
  EXPECT_NE(sign_in_error_of<AuthTokenResponse>(R"({"access_token":"a","expires_in":-1,"token_type":"B"})"), "ok");
  // The token type is required even when the token and its lifetime are there.
  EXPECT_NE(sign_in_error_of<AuthTokenResponse>(R"({"access_token":"a","expires_in":1})"), "ok");
}

TEST(SignInRecords, UserNeedsARoleAndMayLackAName) {
  // The user is wrapped in a `user` member, hence the repeated `user->user` below: the first is
  // the read result, the second the record inside it.
  auto user = json::read_text<UserResponse>(
      R"({"user":{"id":"u1","email":"ada@example.com","name":null,"platform_role":"admin",)"
      R"("created_at":"2024-05-01T10:00:00Z"}})");
  ASSERT_TRUE(user) << user.error().to_string();
  EXPECT_EQ(user->user.email, "ada@example.com");
  EXPECT_EQ(user->user.name, std::nullopt);
  EXPECT_EQ(user->user.platform_role, "admin");
  EXPECT_TRUE(user->user.created_at.has_value());

  // An array may stand for the inner record while the wrapper stays an object. Its four elements
  // end at the role, so the creation time, which comes last, is absent.
  auto array = json::read_text<UserResponse>(R"({"user":["u1","ada@example.com","Ada","member"]})");
  ASSERT_TRUE(array) << array.error().to_string();
  EXPECT_EQ(array->user.name, "Ada");
  EXPECT_EQ(array->user.created_at, std::nullopt);

  // Column 31 is the brace that closes the inner object, not the outer one.
  EXPECT_EQ(sign_in_error_of<UserResponse>(R"({"user":{"id":"u1","email":"e"}})"),
            "missing field `platform_role` at line 1 column 31");
}

}  // namespace
}  // namespace vantrel::types::api
