/*
 * Pins the wire form that serialize produces for responses built by text_response, json_response,
 * html_response and redirect_response. In each case shown, the head starts with the status line,
 * then Content-Length and Connection: close, then the response's own headers in name order. A
 * blank line and the unchanged body bytes follow. set_header replaces an existing value of the
 * same name. A file body changes only the announced length and is left out of both serialize and
 * serialize_head.
 */
#include "http/http_response.h"

#include <gtest/gtest.h>

#include <memory>

namespace feruna {
namespace {

// Each listed status maps to HTTP/1.1 with its standard code and reason phrase; only the prefix is
// compared, so the empty body and headers do not matter here.
TEST(HttpResponse, StatusLineForEveryStatus) {
  const struct {
    ResponseStatus status;
    const char* line;
  } cases[] = {
      {ResponseStatus::Ok, "HTTP/1.1 200 OK\r\n"},
      {ResponseStatus::Created, "HTTP/1.1 201 Created\r\n"},
      {ResponseStatus::Accepted, "HTTP/1.1 202 Accepted\r\n"},
      {ResponseStatus::SeeOther, "HTTP/1.1 303 See Other\r\n"},
      {ResponseStatus::BadRequest, "HTTP/1.1 400 Bad Request\r\n"},
      {ResponseStatus::Unauthorized, "HTTP/1.1 401 Unauthorized\r\n"},
      {ResponseStatus::Forbidden, "HTTP/1.1 403 Forbidden\r\n"},
      {ResponseStatus::NotFound, "HTTP/1.1 404 Not Found\r\n"},
      {ResponseStatus::MethodNotAllowed, "HTTP/1.1 405 Method Not Allowed\r\n"},
      {ResponseStatus::RequestTimeout, "HTTP/1.1 408 Request Timeout\r\n"},
      {ResponseStatus::Conflict, "HTTP/1.1 409 Conflict\r\n"},
      {ResponseStatus::PayloadTooLarge, "HTTP/1.1 413 Payload Too Large\r\n"},
      {ResponseStatus::TooManyRequests, "HTTP/1.1 429 Too Many Requests\r\n"},
      {ResponseStatus::BadGateway, "HTTP/1.1 502 Bad Gateway\r\n"},
      {ResponseStatus::ServiceUnavailable, "HTTP/1.1 503 Service Unavailable\r\n"},
      {ResponseStatus::InternalServerError, "HTTP/1.1 500 Internal Server Error\r\n"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(serialize(text_response(c.status, "")).starts_with(c.line)) << c.line;
  }
}

// Content-Length counts bytes, not characters: <p>é</p> is 8 characters but 9 bytes, as é takes
// two bytes in UTF-8. A redirect carries a fixed see other text body next to its location header.
TEST(HttpResponse, WireFormByteForByte) {
  const struct {
    HttpResponse response;
    std::string wire;
  } cases[] = {
      {text_response(ResponseStatus::NotFound, "not found"),
       "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\nConnection: close\r\n"
       "cache-control: no-store\r\ncontent-type: text/plain; charset=utf-8\r\n\r\nnot found"},
      {text_response(ResponseStatus::Ok, ""),
       "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n"
       "cache-control: no-store\r\ncontent-type: text/plain; charset=utf-8\r\n\r\n"},
      {json_response(ResponseStatus::Created, "{\"a\":1}"),
       "HTTP/1.1 201 Created\r\nContent-Length: 7\r\nConnection: close\r\n"
       "cache-control: no-store\r\ncontent-type: application/json; charset=utf-8\r\n\r\n"
       "{\"a\":1}"},
      {html_response(ResponseStatus::Ok, "<p>\xc3\xa9</p>"),
       "HTTP/1.1 200 OK\r\nContent-Length: 9\r\nConnection: close\r\n"
       "cache-control: no-store\r\ncontent-type: text/html; charset=utf-8\r\n\r\n"
       "<p>\xc3\xa9</p>"},
      {redirect_response("/auth/fedi/register?x=1"),
       "HTTP/1.1 303 See Other\r\nContent-Length: 9\r\nConnection: close\r\n"
       "cache-control: no-store\r\ncontent-type: text/plain; charset=utf-8\r\n"
       "location: /auth/fedi/register?x=1\r\n\r\nsee other"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(serialize(c.response), c.wire);
  }
}

// content-type is replaced rather than repeated, and the output lists a-first, cache-control,
// content-type, x-feruna-revision, so order follows the header name, not the order of the calls.
TEST(HttpResponse, SetHeaderReplacesAndKeepsNameOrder) {
  HttpResponse response = text_response(ResponseStatus::Ok, "x");
  response.set_header("x-feruna-revision", "3");
  response.set_header("content-type", "application/octet-stream");
  response.set_header("a-first", "1");
  EXPECT_EQ(serialize(response),
            "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nConnection: close\r\n"
            "a-first: 1\r\ncache-control: no-store\r\ncontent-type: application/octet-stream\r\n"
            "x-feruna-revision: 3\r\n\r\nx");
}

TEST(HttpResponse, BodyBytesAreWrittenVerbatim) {
  // The length argument keeps the embedded NUL; built from the literal alone, the body would stop
  // after a.
  const std::string body("a\0b\r\n\xff", 6);
  HttpResponse response = text_response(ResponseStatus::Ok, body);
  const std::string wire = serialize(response);
  EXPECT_NE(wire.find("Content-Length: 6\r\n"), std::string::npos);
  EXPECT_TRUE(wire.ends_with("\r\n\r\n" + body));
}

// A file body changes nothing in the head but the length it announces, and is left out
// of the wire form, which the connection completes from the file.
TEST(HttpResponse, FileBodyAnnouncesTheFilesLengthAndIsNotSerialised) {
  HttpResponse in_memory = text_response(ResponseStatus::Ok, "");
  in_memory.set_header("content-type", "application/octet-stream");
  HttpResponse from_file = in_memory;
  // 5000000000 does not fit in 32 bits, so the announced length needs a 64-bit value; the
  // descriptor is empty because only the head is examined.
  from_file.file_body = FileBody{std::make_shared<const UniqueFd>(), 5000000000ULL};
  EXPECT_EQ(from_file.body_length(), 5000000000ULL);
  const std::string head =
      "HTTP/1.1 200 OK\r\nContent-Length: 5000000000\r\nConnection: close\r\n"
      "cache-control: no-store\r\ncontent-type: application/octet-stream\r\n\r\n";
  EXPECT_EQ(serialize_head(from_file), head);
  EXPECT_EQ(serialize(from_file), head);
  // The file body takes part in equality, and a copy compares equal to its source.
  EXPECT_NE(from_file, in_memory);
  EXPECT_EQ(from_file, HttpResponse(from_file));
}

}  // namespace
}  // namespace feruna
