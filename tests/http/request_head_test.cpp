/*
 * Tests parse_request_head, which turns a request head into an HttpRequest, and
 * request_body_length, which reads Content-Length against a byte limit. The request line is split
 * at runs of Unicode white space into exactly three parts, and the version needs only an exact
 * HTTP/ prefix. Each header line needs a colon and a non-blank name. Names are lower-cased, names
 * and values trimmed, and a later duplicate replaces an earlier one. Every failure is a
 * bad-request RequestReadError with a fixed message.
 */
#include "http/request_head.h"

#include <gtest/gtest.h>

namespace feruna {
namespace {

// A leading CR LF is not skipped, so a head starting with an empty line has no method. A header
// line of spaces is invalid, not ignored. Any byte that is not UTF-8, in the request line or in a
// header, refuses the whole head.
TEST(RequestHead, RefusesMalformedHeadsWithTheirMessages) {
  const struct {
    std::string head;
    const char* message;
  } cases[] = {
      {"", "missing request method"},
      {"\r\nGET / HTTP/1.1", "missing request method"},
      {" \t ", "missing request method"},
      {"GET", "missing request target"},
      {"GET /", "missing HTTP version"},
      {"GET / HTTP/1.1 extra", "invalid request line"},
      {"GET / HTTX/1.1", "invalid request line"},
      {"GET / http/1.1", "invalid request line"},
      {"GET / HTTP/1.1\r\nno colon here", "invalid HTTP header"},
      {"GET / HTTP/1.1\r\n   ", "invalid HTTP header"},
      {"GET / HTTP/1.1\r\n: value", "empty HTTP header name"},
      {"GET / HTTP/1.1\r\n \t: value", "empty HTTP header name"},
      {"GET / HTTP/1.1\r\nHost: a\xff", "HTTP headers are not UTF-8"},
      {"GET /\xc3 HTTP/1.1", "HTTP headers are not UTF-8"},
  };
  for (const auto& c : cases) {
    const Result<HttpRequest, RequestReadError> parsed = parse_request_head(c.head);
    ASSERT_FALSE(parsed.ok()) << c.head;
    EXPECT_EQ(parsed.error(), RequestReadError::bad_request(c.message)) << c.head;
  }
}

// U+3000 and U+00A0 separate parts just as space and tab do; leading and trailing white space is
// ignored, and the target stays percent-encoded.
TEST(RequestHead, SplitsTheRequestLineAtRunsOfUnicodeWhiteSpace) {
  const struct {
    std::string head;
    const char* method;
    const char* target;
  } cases[] = {
      {"GET /api/v1/health HTTP/1.1", "GET", "/api/v1/health"},
      {"GET  /a?b=c \tHTTP/1.0", "GET", "/a?b=c"},
      {"  POST /x HTTP/2  ", "POST", "/x"},
      {"get\xe3\x80\x80/%41\xc2\xa0HTTP/", "get", "/%41"},  // U+3000 and U+00A0 separate
      {"DELETE /d HTTP/anything", "DELETE", "/d"},
  };
  for (const auto& c : cases) {
    const Result<HttpRequest, RequestReadError> parsed = parse_request_head(c.head);
    ASSERT_TRUE(parsed.ok()) << c.head << ": " << parsed.error().message();
    EXPECT_EQ(parsed->method, c.method);
    EXPECT_EQ(parsed->target, c.target);
    EXPECT_TRUE(parsed->body.empty());
  }
}

// Spaces before the colon are trimmed off the name, and em spaces around the last value are
// trimmed too, so trimming is Unicode-aware as splitting is.
TEST(RequestHead, HeadersAreLowerCasedTrimmedAndTheLastOneWins) {
  const Result<HttpRequest, RequestReadError> parsed = parse_request_head(
      "GET / HTTP/1.1\r\n"
      "X-Real-IP  :  203.0.113.7 \r\n"
      "Host:example.org:8080\r\n"
      "Empty:\r\n"
      "x-dup: first\r\n"
      "X-DUP: second\r\n"
      "\xc3\x84rger: \xe2\x80\x83value\xe2\x80\x83");
  ASSERT_TRUE(parsed.ok()) << parsed.error().message();
  const std::map<std::string, std::string> expected = {
      {"x-real-ip", "203.0.113.7"}, {"host", "example.org:8080"}, {"empty", ""},
      {"x-dup", "second"},          {"\xc3\x84rger", "value"},  // only ASCII letters are
                                                                // lower-cased
  };
  EXPECT_EQ(parsed->headers, expected);
}

// Each row gives a Content-Length value, the limit, and either the expected length or the refusal
// kind; no header means a zero-length body. A leading plus is accepted and the limit is inclusive.
// A value too big for uint64 is a bad request, not too large, even when the limit is UINT64_MAX.
TEST(RequestBodyLength, ParsesContentLengthAgainstTheLimit) {
  const struct {
    std::optional<std::string> content_length;
    uint64_t limit;
    std::optional<uint64_t> length;  // absent: refused
    RequestReadError::Kind kind;
  } cases[] = {
      {std::nullopt, 0, 0, {}},
      {"0", 0, 0, {}},
      {"+12", 100, 12, {}},
      {"100", 100, 100, {}},
      {"101", 100, std::nullopt, RequestReadError::Kind::TooLarge},
      {"-1", 100, std::nullopt, RequestReadError::Kind::BadRequest},
      {"12a", 100, std::nullopt, RequestReadError::Kind::BadRequest},
      {"+", 100, std::nullopt, RequestReadError::Kind::BadRequest},
      {"", 100, std::nullopt, RequestReadError::Kind::BadRequest},
      {"1 2", 100, std::nullopt, RequestReadError::Kind::BadRequest},
      {"100000000000000000000", UINT64_MAX, std::nullopt, RequestReadError::Kind::BadRequest},
  };
  for (const auto& c : cases) {
    HttpRequest request;
    if (c.content_length) request.headers["content-length"] = *c.content_length;
    const Result<uint64_t, RequestReadError> length = request_body_length(request, c.limit);
    if (c.length) {
      ASSERT_TRUE(length.ok()) << c.content_length.value_or("(none)");
      EXPECT_EQ(*length, *c.length);
      continue;
    }
    // Every refused row sets content_length, so it can be dereferenced for the failure message.
    ASSERT_FALSE(length.ok()) << *c.content_length;
    EXPECT_EQ(length.error().kind(), c.kind) << *c.content_length;
    EXPECT_EQ(length.error().message(), c.kind == RequestReadError::Kind::TooLarge
                                            ? "HTTP body is too large"
                                            : "Content-Length must be an unsigned integer");
  }
}

}  // namespace
}  // namespace feruna
