#pragma once
// Parsing of a request head (the bytes before the first CR LF CR LF) and of its
// Content-Length. Pure: text in, values out.

#include <cstdint>
#include <string_view>

#include "base/result.h"
#include "http/http_request.h"
#include "http/request_read_error.h"

namespace feruna {

// Parses the request line and the header lines; the body stays empty. BadRequest texts:
// "HTTP headers are not UTF-8", "missing request method", "missing request target",
// "missing HTTP version", "invalid request line", "invalid HTTP header",
// "empty HTTP header name".
Result<HttpRequest, RequestReadError> parse_request_head(std::string_view head);

// The body length announced by the "content-length" header, 0 without one.
// BadRequest "Content-Length must be an unsigned integer" unless the value is an optional
// "+" and decimal digits fitting 64 bits; TooLarge "HTTP body is too large" above
// `max_body_bytes`.
Result<uint64_t, RequestReadError> request_body_length(const HttpRequest& request,
                                                       uint64_t max_body_bytes);

}  // namespace feruna
