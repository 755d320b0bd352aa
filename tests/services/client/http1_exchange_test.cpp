// HTTP/1.1 framing on a held connection: URLs taken apart, request heads, and answers read
// whatever the split of their bytes.

#include "services/client/http1_exchange.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "errors/app_error.hpp"
#include "services/client/http_transport.hpp"

namespace vantrel::services {
namespace {

// What a reader made of an answer handed in as the given pieces (then closed, when `close`).
struct Read {
  std::uint16_t status = 0;
  ResponseReader::Headers fields;
  std::string body;
  int heads = 0;
  bool done = false;
  bool reusable = false;
  std::string error;
};

Read read_pieces(const std::vector<std::string>& pieces, bool head_request = false, bool close = false) {
  ResponseReader reader(head_request);
  Read out;
  std::string bytes;
  std::size_t at = 0;
  const auto drain = [&] {
    for (;;) {
      const ResponseReader::Step step = reader.next(bytes, at);
      switch (step.kind) {
        case ResponseReader::Step::Kind::more:
          return;
        case ResponseReader::Step::Kind::head:
          ++out.heads;
          out.status = reader.status();
          out.fields = reader.take_fields();
          break;
        case ResponseReader::Step::Kind::data:
          out.body += step.data;
          break;
        case ResponseReader::Step::Kind::done:
          out.done = true;
          out.reusable = reader.reusable() && at == bytes.size();
          return;
        case ResponseReader::Step::Kind::error:
          out.error = reader.error();
          return;
      }
    }
  };
  for (const std::string& piece : pieces) {
    bytes += piece;
    drain();
    if (out.done || !out.error.empty()) return out;
  }
  if (close) {
    const ResponseReader::Step step = reader.at_close();
    if (step.kind == ResponseReader::Step::Kind::done) out.done = true;
    if (step.kind == ResponseReader::Step::Kind::error) out.error = reader.error();
  }
  return out;
}

std::vector<std::string> bytes_of(const std::string& text) {
  std::vector<std::string> pieces;
  for (char c : text) pieces.emplace_back(1, c);
  return pieces;
}

TEST(ResponseReader, ReadsEveryFramingWhereverTheBytesAreSplit) {
  struct Case {
    const char* what;
    std::string answer;
    bool head_request;
    bool close;  // the peer closes after the answer
    std::uint16_t status;
    std::string body;
    bool reusable;
  };
  const std::vector<Case> cases = {
      {"by length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-A: 1\r\n\r\nhello", false, false, 200, "hello", true},
      {"chunked, with an extension and trailers",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;name=x\r\nhello\r\nA\r\n, world!!!\r\n0\r\nT: v\r\n\r\n",
       false, false, 200, "hello, world!!!", true},
      {"interim answers first",
       "HTTP/1.1 100 Continue\r\nX-Early: 1\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok", false, false,
       201, "ok", true},
      {"bare line feeds", "HTTP/1.1 200 OK\nContent-Length: 3\n\nabc", false, false, 200, "abc", true},
      {"a status without its reason", "HTTP/1.1 200\r\nContent-Length: 2\r\n\r\nok", false, false, 200, "ok", true},
      {"both", "HTTP/1.1 404\nContent-Length: 2\n\nno", false, false, 404, "no", true},
      {"a connection the server closes",
       "HTTP/1.1 200 OK\r\nConnection: keep-alive, Close\r\nContent-Length: 1\r\n\r\nx", false, false, 200, "x", false},
      {"HTTP/1.0", "HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\nx", false, false, 200, "x", false},
      {"an answer to HEAD", "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n", true, false, 200, "", true},
      {"no content", "HTTP/1.1 204 No Content\r\n\r\n", false, false, 204, "", true},
      {"not modified", "HTTP/1.1 304 Not Modified\r\nContent-Length: 10\r\n\r\n", false, false, 304, "", true},
      {"empty by length", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", false, false, 200, "", true},
      {"to the close", "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nall of it", false, true, 200, "all of it",
       false},
      {"another coding runs to the close", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\nzz", false, true, 200,
       "zz", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::vector<std::string>> splits = {{c.answer}, bytes_of(c.answer)};
    for (std::size_t cut = 1; cut < c.answer.size(); ++cut) {
      splits.push_back({c.answer.substr(0, cut), c.answer.substr(cut)});
    }
    for (const auto& pieces : splits) {
      const Read read = read_pieces(pieces, c.head_request, c.close);
      ASSERT_EQ(read.error, "") << pieces.size() << " pieces, first " << pieces.front().size();
      ASSERT_TRUE(read.done) << pieces.size() << " pieces, first " << pieces.front().size();
      EXPECT_EQ(read.heads, 1);
      EXPECT_EQ(read.status, c.status);
      EXPECT_EQ(read.body, c.body);
      EXPECT_EQ(read.reusable, c.reusable);
    }
  }
}

// Bytes that came with the answer but are not part of it: the connection is not used again (the
// transport checks a kept connection for bytes that arrive later before it is used).
TEST(ResponseReader, LeavesBytesAfterTheAnswerUnread) {
  const Read read = read_pieces({"HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nxHTTP/1.1 200"});
  ASSERT_TRUE(read.done);
  EXPECT_EQ(read.body, "x");
  EXPECT_FALSE(read.reusable);
}

TEST(ResponseReader, KeepsTheFinalAnswersFieldsWithFoldedValues) {
  const Read read =
      read_pieces({"HTTP/1.1 100 Continue\r\nX-Early: 1\r\n\r\n"
                   "HTTP/1.1 200 OK\r\nX-Long: a\r\n  b\r\nContent-Length: 0\r\nX-Empty:\r\n\r\n"});
  ASSERT_TRUE(read.done);
  const ResponseReader::Headers expected = {{"X-Long", "a b"}, {"Content-Length", "0"}, {"X-Empty", ""}};
  EXPECT_EQ(read.fields, expected);
}

TEST(ResponseReader, RefusesWhatIsNotAnHttpAnswer) {
  struct Case {
    const char* what;
    std::string answer;
    bool close;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"not HTTP", "SSH-2.0-OpenSSH\r\n\r\n", false, "not HTTP/1.x"},
      {"HTTP/2's preface", "PRI * HTTP/2.0\r\n\r\n", false, "not HTTP/1.x"},
      {"a status of four digits", "HTTP/1.1 2000 OK\r\n\r\n", false, "status line is malformed"},
      {"a status that is no number", "HTTP/1.1 2x0 OK\r\n\r\n", false, "status line is malformed"},
      {"a field without a colon", "HTTP/1.1 200 OK\r\nno colon here\r\n\r\n", false, "head is malformed"},
      {"a bad length", "HTTP/1.1 200 OK\r\nContent-Length: 5x\r\n\r\nhello", false, "Content-Length is invalid"},
      {"two lengths", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello", false,
       "Content-Length is invalid"},
      // Which of the two frames the body? A peer that sends both may be splitting answers.
      {"a length and the chunked coding both",
       "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", false,
       "head is malformed"},
      {"a chunk size that is no number", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", false,
       "chunked body is malformed"},
      {"a chunk size beyond any body", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffffff\r\n",
       false, "chunked body is malformed"},
      {"a chunk longer than its size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n0\r\n\r\n",
       false, "chunked body is malformed"},
      {"closed within the body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhalf", true,
       "closed before the answer was complete"},
      {"closed within a chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab", true,
       "closed before the answer was complete"},
      {"closed without a word", "", true, "sent no answer"},
      {"a head without end", "HTTP/1.1 200 OK\r\n" + std::string(400 * 1024, 'a'), false, "head is too large"},
      {"endless fields",
       [] {
         std::string head = "HTTP/1.1 200 OK\r\n";
         while (head.size() < 400 * 1024) head += "X-Field: value\r\n";
         return head;
       }(),
       false, "head is too large"},
      {"an endless chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(200 * 1024, '0'),
       false, "chunked body is malformed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const bool whole : {true, false}) {
      const Read read = read_pieces(whole ? std::vector<std::string>{c.answer} : bytes_of(c.answer), false, c.close);
      EXPECT_FALSE(read.done);
      EXPECT_NE(read.error.find(c.error), std::string::npos) << read.error;
    }
  }
}

TEST(SplitHttpUrl, TakesApartWhatItSendsAndRefusesTheRest) {
  struct Good {
    const char* url;
    const char* scheme;
    const char* host;
    std::uint16_t port;
    const char* host_field;
    const char* target;
    const char* credentials;
  };
  const std::vector<Good> good = {
      {"http://h/p", "http", "h", 80, "h", "/p", ""},
      {"HTTPS://api.example:8443", "https", "api.example", 8443, "api.example:8443", "/", ""},
      {"https://h?q=1", "https", "h", 443, "h", "/?q=1", ""},
      {"http://ada:p%40ss@127.0.0.1:9/v1/x?y=z#frag", "http", "127.0.0.1", 9, "127.0.0.1:9", "/v1/x?y=z", "ada:p%40ss"},
      {"http://[::1]:4000/v1", "http", "[::1]", 4000, "[::1]:4000", "/v1", ""},
      {"http://h/a/../b", "http", "h", 80, "h", "/a/../b", ""},
      // Sent as written: what RFC 3986 would have escaped, a stray "%", brackets out of the host,
      // a second "#", an "@" in the credentials.
      {"http://h/p?q={x}|y^`\"<>\\", "http", "h", 80, "h", "/p?q={x}|y^`\"<>\\", ""},
      {"http://h/caf\xC3\xA9/%zz%4", "http", "h", 80, "h", "/caf\xC3\xA9/%zz%4", ""},
      {"http://h/a[1]?b[]=2", "http", "h", 80, "h", "/a[1]?b[]=2", ""},
      {"http://h/x#a#b?c", "http", "h", 80, "h", "/x", ""},
      {"http://h?#", "http", "h", 80, "h", "/?", ""},
      {"http://a@b@h/x", "http", "h", 80, "h", "/x", "a@b"},
      {"http://u[1]:p@h/", "http", "h", 80, "h", "/", "u[1]:p"},
      {"http://:pw@h/", "http", "h", 80, "h", "/", ":pw"},
      {"http://H%41st/", "http", "H%41st", 80, "H%41st", "/", ""},
      {"http://h:/x", "http", "h", 80, "h", "/x", ""},
      {"https://h:080/", "https", "h", 80, "h:80", "/", ""},
      {"http://[::ffff:127.0.0.1]:8/", "http", "[::ffff:127.0.0.1]", 8, "[::ffff:127.0.0.1]:8", "/", ""},
      {"http://[v1.x]/", "http", "[v1.x]", 80, "[v1.x]", "/", ""},
  };
  for (const Good& c : good) {
    SCOPED_TRACE(c.url);
    std::string why;
    const std::optional<HttpUrl> url = split_http_url(c.url, why);
    ASSERT_TRUE(url.has_value()) << why;
    EXPECT_EQ(url->scheme, c.scheme);
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->port, c.port);
    EXPECT_EQ(url->host_field(), c.host_field);
    EXPECT_EQ(url->target, c.target);
    EXPECT_EQ(url->credentials, c.credentials);
  }
  for (const char* bad :
       {"file:///etc/passwd", "ftp://h/",        "h/path",       "http://",       "http:///x",         "http://h:0/",
        "http://h:99999/",    "http://h:8o/",    "http://h x/",  "http://h/a b",  "http://h/\r\nX: 1", "http://[::1/",
        "http://[::1]x/",     "http://u:p?x@h/", "http://@/",    "http://u@:80/", "http://h:+80/",     "http://h:-1/",
        "http://h:65536/",    "HTTPS:/h/",       "mailto:ada@h", "http://h/\x7F"}) {
    SCOPED_TRACE(bad);
    std::string why;
    EXPECT_FALSE(split_http_url(bad, why).has_value());
    EXPECT_FALSE(why.empty());
  }
}

TEST(RequestHead, WritesTheLineTheFieldsAndTheBodysLength) {
  const auto head = [](HttpRequest request, std::string_view agent = "agent/1") {
    std::string why;
    const std::optional<HttpUrl> url = split_http_url(request.url, why);
    EXPECT_TRUE(url.has_value()) << why;
    return request_head(request, *url, agent);
  };
  EXPECT_EQ(head({"GET", "http://h:8080/a?b"}),
            "GET /a?b HTTP/1.1\r\nHost: h:8080\r\nUser-Agent: agent/1\r\n"
            "Accept: */*\r\n\r\n");

  HttpRequest relayed{
      "POST", "https://h/v1/messages", {{"content-type", "application/json"}, {"accept", "text/x"}}, std::string("{}")};
  relayed.exact_headers = true;
  EXPECT_EQ(head(relayed, ""),
            "POST /v1/messages HTTP/1.1\r\nHost: h\r\ncontent-type: application/json\r\n"
            "accept: text/x\r\nContent-Length: 2\r\n\r\n");

  HttpRequest api{"PUT", "http://h/x", {{"User-Agent", "mine"}, {"Host", "other"}}, std::string("[1]")};
  api.bearer_token = "tok";
  EXPECT_EQ(head(api),
            "PUT /x HTTP/1.1\r\nAccept: */*\r\nUser-Agent: mine\r\nHost: other\r\n"
            "Content-Type: application/json\r\nAuthorization: Bearer tok\r\nContent-Length: 3\r\n\r\n");

  EXPECT_EQ(head({"POST", "http://h/x"}, ""),
            "POST /x HTTP/1.1\r\nHost: h\r\nAccept: */*\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(head({"HEAD", "http://h/x", {}, std::string("ignored")}, ""),
            "HEAD /x HTTP/1.1\r\nHost: h\r\nAccept: */*\r\n\r\n");
  // "ada:p@ss", percent-decoded, as Basic authorisation; a request's own authorisation wins.
  EXPECT_EQ(head({"GET", "http://ada:p%40ss@h/"}, ""),
            "GET / HTTP/1.1\r\nHost: h\r\nAuthorization: Basic YWRhOnBAc3M=\r\nAccept: */*\r\n\r\n");
  HttpRequest own{"GET", "http://ada:pw@h/"};
  own.bearer_token = "tok";
  EXPECT_EQ(head(own, "").find("Basic"), std::string::npos);
}

TEST(RequestHead, RefusesFieldsAndMethodsThatWouldChangeTheRequest) {
  const std::vector<HttpRequest> refused = {
      {"GET", "http://h/", {{"X-Note", "a\r\nX-Injected: 1"}}},
      {"GET", "http://h/", {{"X-Note\r\nX-Injected", "1"}}},
      {"GET", "http://h/", {{"", "empty name"}}},
      {"GET", "http://h/", {{"X Note", "space in the name"}}},
      {"GET /admin HTTP/1.1\r\nX:", "http://h/"},
      {"", "http://h/"},
  };
  for (const HttpRequest& request : refused) {
    std::string why;
    const std::optional<HttpUrl> url = split_http_url(request.url, why);
    ASSERT_TRUE(url.has_value());
    EXPECT_THROW(request_head(request, *url, ""), AppError) << request.method;
  }
  HttpRequest secret{"GET", "http://h/"};
  secret.bearer_token = "tok\r\nX-Injected: 1";
  std::string why;
  EXPECT_THROW(request_head(secret, *split_http_url(secret.url, why), ""), AppError);
}

}  // namespace
}  // namespace vantrel::services
