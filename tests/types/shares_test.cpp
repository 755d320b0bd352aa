// Share records: reading, state and address.

#include "types/api/shares.hpp"

#include <gtest/gtest.h>

#include "record_reading.hpp"

namespace vantrel::types::api {
namespace {

using testing::error_of;
using testing::read_ok;

TEST(ShareListResponse, EmptyListAndRefusals) {
  // An empty list is a valid answer, but the key itself is required and may not be null.
  EXPECT_TRUE(read_ok<ShareListResponse>(R"({"data":[]})").data.empty());
  EXPECT_EQ(error_of<ShareListResponse>(R"({"data":null})"),
            "invalid type: null, expected a sequence at line 1 column 12");
  EXPECT_EQ(error_of<ShareListResponse>("{}"), "missing field `data` at line 1 column 2");
}

TEST(ShareListResponse, OneUnreadableShareSpoilsTheList) {
  // There is no partial result: the first share is fine, yet the bad date in the second fails the
  // whole read. Column 49 is the closing quote of "soon".
  EXPECT_EQ(error_of<ShareListResponse>(R"({"data":[{"id":"a"},{"id":"b","expires_at":"soon"}]})"),
            "input contains invalid characters at line 1 column 49");
}

TEST(ShareInfo, BareShareIsActive) {
  // With neither `is_active` nor `revoked_at` given, the share counts as active, so an answer
  // holding only an id does not show up as expired.
  auto share = read_ok<ShareInfo>(R"({"id":"abcdef123"})");
  EXPECT_EQ(share_state(share), ShareState::Active);
  EXPECT_FALSE(share.visibility);
  EXPECT_FALSE(share.view_count);
  EXPECT_EQ(read_ok<ShareInfo>(R"(["abc"])").id, "abc");
}

TEST(ShareInfo, StateTable) {
  struct Case {
    std::string text;
    std::string state;
  };
  // A revocation time outranks `is_active` whether that is true or false. Without one, only an
  // explicit false means expired, and null is treated like a missing key.
  for (const Case& c :
       {Case{R"({"id":"a","is_active":true})", "active"}, Case{R"({"id":"a","is_active":false})", "expired"},
        Case{R"({"id":"a","is_active":true,"revoked_at":"2026-01-01T00:00:00Z"})", "revoked"},
        Case{R"({"id":"a","is_active":false,"revoked_at":"2026-01-01T00:00:00Z"})", "revoked"},
        Case{R"({"id":"a","is_active":null})", "active"}}) {
    // The input text is streamed into the failure message because the loop shares one check among
    // all rows.
    EXPECT_EQ(share_state_word(share_state(read_ok<ShareInfo>(c.text))), c.state) << c.text;
  }
}

TEST(ShareInfo, AddressRule) {
  EXPECT_EQ(share_address("https://x.example/s/abc", "https://web"), "https://x.example/s/abc");
  EXPECT_EQ(share_address("/s/abc", "https://web"), "https://web/s/abc");
  EXPECT_EQ(web_share_address("https://x.example/s/abc", "https://web"), "https://webhttps://x.example/s/abc");
  EXPECT_EQ(web_share_address("/s/abc", "https://web"), "https://web/s/abc");
}

TEST(CreateShareApiResponse, AccessLevelIsRequiredAndTheLinkIsNot) {
  auto created = read_ok<CreateShareApiResponse>(R"({"data":{"id":"s","access_level":"read"}})").data;
  EXPECT_FALSE(created.share_url);
  // The array form stops after the access level, which works because the link that may follow is
  // optional.
  EXPECT_EQ(read_ok<CreateShareResponse>(R"(["s","full"])").access_level, "full");
  EXPECT_EQ(error_of<CreateShareApiResponse>(R"({"data":{"id":"s"}})"),
            "missing field `access_level` at line 1 column 18");
}

TEST(ShareResponse, HoldsTheRevokedShare) {
  // Times are also accepted with spaces and the word UTC in place of the "T" and "Z". Without
  // that, this read would fail before the state could be checked.
  auto revoked = read_ok<ShareResponse>(R"({"data":{"id":"s","revoked_at":"2026-01-01 00:00:00 UTC"}})").data;
  EXPECT_EQ(share_state(revoked), ShareState::Revoked);
  EXPECT_EQ(error_of<ShareResponse>("[]"),
            "invalid length 0, expected struct ShareResponse with 1 element at line 1 column 2");
}

}  // namespace
}  // namespace vantrel::types::api
