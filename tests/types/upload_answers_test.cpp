// Answers to the session import and the subagent update.

#include <gtest/gtest.h>

#include "record_reading.hpp"
#include "types/api/api_response.hpp"
#include "types/api/session_import.hpp"
#include "types/api/subagent_update.hpp"

namespace vantrel::types::api {
namespace {

using testing::error_of;
using testing::read_ok;

TEST(ImportSessionsResult, ErrorsDefaultToEmptyButRefuseNull) {
  // A missing `errors` key gives an empty list, so callers can loop over it without a check. The
  // two counts have no such default, and leaving out either one fails the read.
  auto result = read_ok<ImportSessionsResponse>(R"({"data":{"imported":2,"skipped":1}})").data;
  EXPECT_EQ(result.imported, 2u);
  EXPECT_EQ(result.skipped, 1u);
  EXPECT_TRUE(result.errors.empty());
  // The null is refused as soon as it is read, before the missing `skipped` can be noticed at the
  // closing brace, so the message is about the type.
  EXPECT_EQ(error_of<ImportSessionsResult>(R"({"imported":2,"errors":null})"),
            "invalid type: null, expected a sequence at line 1 column 27");
  EXPECT_EQ(error_of<ImportSessionsResult>(R"({"imported":2})"), "missing field `skipped` at line 1 column 14");
  EXPECT_EQ(error_of<ImportSessionsResult>("{}"), "missing field `imported` at line 1 column 2");
  EXPECT_EQ(error_of<ImportSessionsResponse>("[]"),
            "invalid length 0, expected struct ImportSessionsResponse with 1 element at line 1 column 2");
}

TEST(ImportError, NamingAndArrayForms) {
  // The three entries cover an object without a session id, an array in the order index, id,
  // error, and an object whose id is null.
  auto result =
      read_ok<ImportSessionsResult>(R"({"imported":0,"skipped":0,"errors":[{"index":3,"error":"bad"},[4,"c4","worse"],)"
                                    R"({"index":5,"claude_session_id":null,"error":"x"}]})");
  ASSERT_EQ(result.errors.size(), 3u);
  // The label is the session id when there is one, otherwise "#" and the index as received, with
  // nothing added: index 3 gives "#3". A null id counts as none, hence "#5" for the last entry.
  EXPECT_EQ(import_error_label(result.errors[0]), "#3");
  EXPECT_EQ(import_error_label(result.errors[1]), "c4");
  EXPECT_EQ(result.errors[1].error, "worse");
  EXPECT_EQ(import_error_label(result.errors[2]), "#5");

  EXPECT_EQ(error_of<ImportError>(R"({"error":"x"})"), "missing field `index` at line 1 column 13");
  EXPECT_EQ(error_of<ImportError>(R"({"index":1})"), "missing field `error` at line 1 column 11");
}

TEST(UpdateSubagentResponse, ReadFromTheEnvelopeBytes) {
  using Envelope = ApiResponse<UpdateSubagentResponse>;
  // Reads the generic envelope straight from bytes, with the record type as its parameter. The
  // `meta` member beside `data` must not disturb the read.
  auto answer = json::read_bytes<Envelope>(R"({"data":{"external_id":"sub-1","stop_reason":"end_turn"},"meta":{}})");
  ASSERT_TRUE(answer) << answer.error().to_string();
  EXPECT_EQ(answer->data.external_id, "sub-1");
  EXPECT_FALSE(answer->data.summary);
  // The record can be read from an empty object or an empty array, so a successful read does not
  // prove that an id came back; test the optional before using it.
  EXPECT_FALSE(read_ok<UpdateSubagentResponse>("{}").external_id);
  EXPECT_FALSE(read_ok<UpdateSubagentResponse>("[]").external_id);
}

}  // namespace
}  // namespace vantrel::types::api
