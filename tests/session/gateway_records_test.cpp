// The gateway's readers of model answers and its record form.

#include "session/gateway_records.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vantrel::session {
namespace {

using Json = nlohmann::json;

// The text of an upload of the one record.
std::string upload_text_of(const GatewayRecord& record) {
  return gateway_upload_body(std::span<const GatewayRecord>(&record, 1));
}

// The record as the service reads it back.
Json wire_of(const GatewayRecord& record) {
  return Json::parse(upload_text_of(record)).at("requests").at(0);
}

TEST(ExtractUsage, OnlyNonNegativeIntegersSetACounter) {
  struct Case {
    std::string usage;
    GatewayUsage expected;
  };
  const GatewayUsage before{1, 2, 3, 4};
  const std::vector<Case> cases = {
      {R"({"input_tokens":10,"output_tokens":5,"cache_creation_input_tokens":0,"cache_read_input_tokens":7})",
       {10, 5, 0, 7}},
      {R"({"input_tokens":-1,"output_tokens":"5","cache_creation_input_tokens":1.5,"cache_read_input_tokens":null})",
       before},
      {R"({"output_tokens":18446744073709551615})", {1, 18446744073709551615ull, 3, 4}},
      {R"([1,2])", before},
      {R"("usage")", before},
  };
  for (const Case& c : cases) {
    GatewayUsage usage = before;
    extract_usage(Json::parse(c.usage), usage);
    EXPECT_EQ(usage, c.expected) << c.usage;
  }
}

TEST(ParseSseSummary, StartGivesModelAndUsageAndTheFinalDeltaWins) {
  const std::string stream =
      "event: message_start\r\n"
      "data: {\"type\":\"message_start\",\"message\":{\"model\":\"claude-x\",\"usage\":{\"input_tokens\":10,"
      "\"output_tokens\":1,\"cache_read_input_tokens\":3}}}\r\n\r\n"
      "data: not json\n"
      "data:{\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"ignored\"}}\n"
      "data: {\"type\":\"content_block_delta\",\"usage\":{\"output_tokens\":99}}\n"
      "data: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"end_turn\"},\"usage\":{\"output_tokens\":250}}\n"
      "data: [DONE]\n";
  const StreamSummary summary = parse_sse_summary(stream);
  EXPECT_EQ(summary.model, "claude-x");
  EXPECT_EQ(summary.stop_reason, "end_turn");
  EXPECT_EQ(summary.usage.input_tokens, 10u);
  EXPECT_EQ(summary.usage.output_tokens, 250u);
  EXPECT_EQ(summary.usage.cache_read_input_tokens, 3u);
  EXPECT_FALSE(summary.usage.cache_creation_input_tokens);

  const Json document = sse_to_json(stream);
  EXPECT_EQ(document["type"], "streaming_response");
  ASSERT_EQ(document["events"].size(), 3u);  // [DONE], "not json" and the line without a space left out
  EXPECT_EQ(document["events"][2]["usage"]["output_tokens"], 250);
}

TEST(ParseSseSummary, InvalidUtf8AndEmptyStreamsReadAsNothing) {
  EXPECT_FALSE(parse_sse_summary("").model);
  const std::string broken = "data: {\"type\":\"message_start\",\"message\":{\"model\":\"m\xff\"}}\n";
  const StreamSummary summary = parse_sse_summary(broken);
  ASSERT_TRUE(summary.model);
  EXPECT_EQ(*summary.model, "m\xef\xbf\xbd");
  EXPECT_EQ(sse_to_json("\xff\xfe")["events"], Json::array());
}

// One reading of the stream gives what the summary and the document give on their own.
TEST(DigestSse, OnePassGivesTheSummaryAndTheDocumentOfTheTwoReadings) {
  const std::vector<std::string> streams = {
      "",
      "\xff\xfe",
      "data: {\"type\":\"message_start\",\"message\":{\"model\":\"m\xff\",\"usage\":{\"input_tokens\":4}}}\n",
      "event: message_start\r\ndata: {\"type\":\"message_start\",\"message\":{\"model\":\"a\"}}\r\n\r\n"
      "data: not json\ndata: [DONE]\n"
      "data: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"end_turn\"},\"usage\":{\"output_tokens\":7}}\n",
      "event: error\ndata: {\"type\":\"error\",\"error\":{\"type\":\"overloaded_error\",\"message\":\"Overloaded\"}}\n",
  };
  for (const std::string& stream : streams) {
    SCOPED_TRACE(stream);
    const StreamSummary alone = parse_sse_summary(stream);
    const StreamDigest digest = digest_sse(stream, true);
    EXPECT_EQ(digest.summary.model, alone.model);
    EXPECT_EQ(digest.summary.stop_reason, alone.stop_reason);
    EXPECT_EQ(digest.summary.usage, alone.usage);
    EXPECT_EQ(digest.document, sse_to_json(stream));
    const StreamDigest without = digest_sse(stream, false);
    EXPECT_EQ(without.summary.usage, alone.usage);
    EXPECT_EQ(without.summary.model, alone.model);
    EXPECT_TRUE(without.document.is_null());
  }
  EXPECT_EQ(digest_sse(streams[3], true).summary.usage.output_tokens, 7u);
  EXPECT_EQ(digest_sse(streams[4], true).document["events"][0]["error"]["message"], "Overloaded");
}

TEST(StreamErrorMessage, NamesTheModelApisOwnErrorOfAStream) {
  const std::string overloaded_event =
      "event: error\ndata: "
      "{\"type\":\"error\",\"error\":{\"type\":\"overloaded_error\",\"message\":\"Overloaded\"}}\n\n";
  const std::string started = "data: {\"type\":\"message_start\",\"message\":{\"model\":\"m\"}}\n\n";
  struct Case {
    std::string name;
    std::string stream;
    std::uint16_t status;
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      {"a refusal as one JSON body", R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})",
       529, "Overloaded"},
      {"an error event under an error status", overloaded_event, 529, "Overloaded"},
      {"an error event after the answer began", started + overloaded_event, 200, "Overloaded"},
      {"a JSON body without a message", R"({"error":{"type":"x"}})", 500, "upstream status 500"},
      {"a body that is no JSON", "<html>bad gateway</html>", 502, "upstream status 502"},
      {"an empty body", "", 529, "upstream status 529"},
      {"a sound stream", started, 200, std::nullopt},
      {"an error-like body under 200 that is no event", R"({"error":{"message":"not an event"}})", 200, std::nullopt},
  };
  for (const Case& c : cases) {
    const StreamSummary summary = parse_sse_summary(c.stream);
    EXPECT_EQ(stream_error_message(c.stream, summary, c.status), c.error) << c.name;
  }
}

TEST(SanitizeBody, CaptureOffGivesNothingAndSecretsAreRedacted) {
  const Json body{{"key", "sk-ant-api03-abcdefghijklmnopqrstuvwxyz0123456789"}, {"n", 1}};
  EXPECT_FALSE(sanitize_body(false, body));
  const std::optional<Json> kept = sanitize_body(true, body);
  ASSERT_TRUE(kept);
  EXPECT_EQ((*kept)["n"], 1);
  EXPECT_EQ(kept->dump().find("abcdefghijklmnopqrstuvwxyz0123456789"), std::string::npos) << kept->dump();
}

TEST(SanitizeBody, ARedactedBodyStaysJson) {
  // On the text, the password rule would take everything up to the next white space, the closing
  // quote and brace included; the body's values are redacted instead, so it stays JSON.
  const std::optional<Json> kept =
      sanitize_body(true, Json{{"a", "password=hunter2"}, {"b", {{"c", "export X_TOKEN=\"v\""}}}});
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, (Json{{"a", "password=[REDACTED]"}, {"b", {{"c", "[REDACTED_ENV]"}}}})) << kept->dump();
}

// A captured request body gives its readers only the redacted form, the same for every reader,
// whatever the body holds: a document, or text that the summary's reader passes but a document
// parse refuses (a number beyond a double, an unpaired surrogate, invalid UTF-8 in a value).
TEST(CapturedBody, EveryReaderGetsTheSameRedactedTextAndNeverTheBody) {
  const std::string key = "sk-ant-api03-CAPTUREDCAPTUREDCAPTUREDCAPTURED";
  struct Case {
    std::string body;
    bool stays_json;  // the record's value is a document, not a string of the text
  };
  const std::vector<Case> cases = {
      {R"({"model":"m","messages":[{"role":"user","content":"my key is )" + key + R"("}]})", true},
      {R"({"model":"m","messages":[{"role":"user","content":"n","n":1e400,"k":")" + key + R"("}]})", false},
      {R"({"model":"m","messages":[{"role":"user","content":"\ud800 )" + key + R"("}]})", false},
      // Invalid UTF-8 is replaced first: the text is a document again.
      {"{\"model\":\"m\",\"messages\":[{\"content\":\"\xff\xfe " + key + "\"}]}", true},
  };
  for (const Case& c : cases) {
    auto captured = std::make_shared<CapturedBody>(c.body);
    EXPECT_EQ(captured->size(), c.body.size());
    // Eight readers at once (the log's writer and the upload may meet): one redaction, one text.
    std::vector<std::string> seen(8);
    std::vector<std::thread> readers;
    for (std::size_t i = 0; i < seen.size(); ++i) {
      readers.emplace_back([&, i] { seen[i] = captured->redacted_text(); });
    }
    for (std::thread& reader : readers) reader.join();
    for (const std::string& text : seen) EXPECT_EQ(text, seen[0]) << c.body;
    EXPECT_EQ(seen[0].find("CAPTUREDCAPTURED"), std::string::npos) << seen[0];
    EXPECT_NE(seen[0].find("\"model\""), std::string::npos) << seen[0];

    GatewayRecord record;
    record.captured_request = captured;
    const std::string dumped = upload_text_of(record);
    const Json wire = Json::parse(dumped).at("requests").at(0);
    EXPECT_EQ(dumped.find("CAPTUREDCAPTURED"), std::string::npos) << dumped;
    EXPECT_EQ(wire["request_body"].is_object(), c.stays_json) << dumped;
    if (c.stays_json) {
      EXPECT_EQ(wire["request_body"]["model"], "m");
      EXPECT_EQ(wire["request_body"], redacted_body(seen[0]));
    } else {
      EXPECT_TRUE(wire["request_body"].is_string()) << dumped;
    }
  }
  // A record's own value wins over a captured body (the upload queue's note of an omitted one).
  GatewayRecord noted;
  noted.request_body = Json("[omitted]");
  noted.captured_request = std::make_shared<CapturedBody>(cases[0].body);
  EXPECT_EQ(wire_of(noted)["request_body"], "[omitted]");
}

// A stream's events become the record's body only when it is serialised, the same as the relay
// made it before: their document through the redaction.
TEST(CapturedEvents, TheRecordGetsTheRedactedDocumentOfTheEvents) {
  const std::string stream =
      "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"model\":\"m\"}}\n\n"
      "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"delta\":{\"text\":\"key "
      "sk-ant-api03-EVENTSEVENTSEVENTSEVENTSEVENTS\"}}\n\n"
      "data: not json\n\ndata: [DONE]\n\n";
  GatewayRecord record;
  record.captured_response = std::make_shared<CapturedEvents>(stream);
  EXPECT_EQ(record.captured_response->size(), stream.size());
  const std::string text = upload_text_of(record);
  const Json wire = Json::parse(text).at("requests").at(0);
  EXPECT_EQ(wire["response_body"], *sanitize_body(true, digest_sse(stream, true).document));
  EXPECT_EQ(wire["response_body"]["events"].size(), 2u) << text;
  EXPECT_EQ(text.find("EVENTSEVENTS"), std::string::npos) << text;
  EXPECT_EQ(upload_text_of(record), text);  // made once, read again
}

TEST(UpstreamErrorMessage, TheAnswersMessageElseTheStatus) {
  const Json error = Json::parse(R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})");
  EXPECT_FALSE(upstream_error_message(error, 399));
  EXPECT_EQ(upstream_error_message(error, 529), "Overloaded");
  EXPECT_EQ(upstream_error_message(Json::parse(R"({"error":{"message":5}})"), 500), "upstream status 500");
  EXPECT_EQ(upstream_error_message(Json::parse(R"({"error":"x"})"), 400), "upstream status 400");
  EXPECT_EQ(upstream_error_message(nullptr, 404), "upstream status 404");
}

TEST(GatewayUploadBody, AllFourteenKeysInByteOrderWithNulls) {
  GatewayRecord record;
  record.request_id = "id";
  record.model = "m";
  record.status = 200;
  record.duration_ms = 12;
  record.usage.input_tokens = 3;
  record.started_at = "2026-01-01T00:00:00+00:00";
  EXPECT_EQ(
      upload_text_of(record),
      R"({"requests":[{"cache_creation_input_tokens":null,"cache_read_input_tokens":null,"duration_ms":12,"error":null,)"
      R"("input_tokens":3,"model":"m","output_tokens":null,"request_body":null,"request_id":"id",)"
      R"("response_body":null,"started_at":"2026-01-01T00:00:00+00:00","status":200,"stop_reason":null,)"
      R"("stream":false}]})");
}

TEST(SummarizeMessagesRequest, TheFourValuesAndTheirFallbacks) {
  struct Case {
    std::string body;
    std::string model;
    bool stream;
    std::uint64_t messages, max_tokens;
  };
  const std::vector<Case> cases = {
      {R"({"model":"m","messages":[{},{}],"max_tokens":5,"stream":true})", "m", true, 2, 5},
      {R"({"model":7,"messages":{},"max_tokens":-5,"stream":"true"})", "unknown", false, 0, 0},
      {R"({"max_tokens":1.5})", "unknown", false, 0, 0},
      {R"([1])", "unknown", false, 0, 0},
  };
  for (const Case& c : cases) {
    const MessagesRequestSummary summary = summarize_messages_request(Json::parse(c.body));
    EXPECT_EQ(summary.model, c.model) << c.body;
    EXPECT_EQ(summary.stream, c.stream) << c.body;
    EXPECT_EQ(summary.messages, c.messages) << c.body;
    EXPECT_EQ(summary.max_tokens, c.max_tokens) << c.body;
  }
}

// The summary read from the text must be the one the parsed document gives, for every body,
// and the texts that are no JSON must be refused alike.
TEST(ReadMessagesRequest, AgreesWithTheParsedDocumentOnEveryBody) {
  const std::string deep = std::string(5000, '[') + std::string(5000, ']');
  const std::vector<std::string> bodies = {
      R"({"model":"m","messages":[{},{}],"max_tokens":5,"stream":true})",
      R"({"model":7,"messages":{},"max_tokens":-5,"stream":"true"})",
      R"({"model":"a","model":7})",
      R"({"model":7,"model":"b","stream":true,"stream":1})",
      R"({"messages":[1,[2,[3]],{"messages":[1,2,3]},"x",null,true],"messages":[[],[]]})",
      R"({"messages":[{"model":"inner","max_tokens":9}],"other":{"model":"no","stream":true}})",
      R"({"max_tokens":18446744073709551615})",
      R"({"max_tokens":18446744073709551616})",
      R"({"max_tokens":1e2,"messages":[]})",
      R"({"max_tokens":-0,"stream":false})",
      R"({"max_tokens":5,"max_tokens":null})",
      R"({"model":"caf\u00e9 \ud83d\ude00","mod\u0065l":"escaped key","stream":false})",
      "{\"model\":\"caf\xc3\xa9\",\"messages\":[\"\xf0\x9f\x98\x80\"]}",
      R"([{"model":"m","stream":true,"messages":[1]}])",
      R"("just text")",
      "{}",
      "  {\"model\" : \"spaced\" }\n",
      "{\"messages\":[" + deep + "]}",
      deep,
  };
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body.substr(0, 80));
    const MessagesRequestSummary expected = summarize_messages_request(Json::parse(body));
    const MessagesRequestRead read = read_messages_request(body);
    ASSERT_TRUE(read.summary) << read.error;
    EXPECT_EQ(read.summary->model, expected.model);
    EXPECT_EQ(read.summary->stream, expected.stream);
    EXPECT_EQ(read.summary->messages, expected.messages);
    EXPECT_EQ(read.summary->max_tokens, expected.max_tokens);
  }
  const std::vector<std::string> broken = {
      "",
      "{",
      R"({"model":"m",})",
      "{\"model\": \xff}",
      "{\"model\": \"\xff\"}",
      "{\"messages\": [\"fine\", \"caf\xc3\"]}",  // a truncated character in a skipped string
      "{\"other\": {\"k\xed\xa0\x80\": 1}}",      // an encoded surrogate in a skipped key
      R"({"a":1} {"b":2})",
      R"({"a":nope})",
      R"({"stream":tru})",
      R"({"messages":[1,]})",
      "{\"a\":\"tab\there\"}",
      std::string(5000, '['),
      R"({"max_tokens":1e400})",
  };
  for (const std::string& body : broken) {
    SCOPED_TRACE(body.substr(0, 80));
    const MessagesRequestRead read = read_messages_request(body);
    EXPECT_FALSE(read.summary);
    EXPECT_NE(read.error.find(" at line "), std::string::npos) << read.error;
    EXPECT_FALSE(parse_json_text(body).value);
  }
}

TEST(ParseJsonText, ANumberBeyondADoubleIsNoJsonAndThrowsNothing) {
  const JsonParse parsed = parse_json_text(R"({"usage":{"input_tokens":1e400}})");
  EXPECT_FALSE(parsed.value);
  EXPECT_NE(parsed.error.find("number overflow"), std::string::npos) << parsed.error;
}

TEST(BodyErrorResponse, TheSizeLimitIs413JsonAnythingElse400) {
  const runtime::HttpResponse too_large = body_error_response("length limit exceeded");
  EXPECT_EQ(too_large.status, 413);
  EXPECT_EQ(too_large.headers.get("Content-Type"), "application/json");
  EXPECT_EQ(too_large.body,
            R"({"error":{"message":"Request body exceeds the 32MB gateway limit","type":"request_too_large"},)"
            R"("type":"error"})");
  const runtime::HttpResponse other = body_error_response("connection reset");
  EXPECT_EQ(other.status, 400);
  EXPECT_EQ(other.body, "Failed to read request body");
}

TEST(ParseJsonText, NamesWhereTheTextStopsBeingJson) {
  EXPECT_TRUE(parse_json_text(R"({"a":1})").value);
  const JsonParse broken = parse_json_text("{\n  \"a\": nope}");
  EXPECT_FALSE(broken.value);
  EXPECT_NE(broken.error.find("at line 2 column"), std::string::npos) << broken.error;
}

}  // namespace
}  // namespace vantrel::session
