/*
 * Parses a request head split at CR LF: the first line must hold exactly a method, a target and a
 * version token separated by Unicode white space, and each later non-empty line is a name, a colon
 * and a value. Header names are lower-cased and both parts trimmed, so later lookups through
 * HttpRequest::header match any case. request_body_length then reads the stored content-length
 * against a caller's limit.
 */
#include "http/request_head.h"

#include <vector>

#include "base/result.h"
#include "base/unicode_text.h"
#include "base/unsigned_decimal.h"
#include "base/utf8_pieces.h"

namespace feruna {

namespace {

// Splits at runs of Unicode white space; leading and trailing runs give no token.
std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> tokens;
  size_t token_start = std::string_view::npos;
  for (const Utf8Piece& piece : Utf8Pieces(text)) {
    // An invalid piece counts as a token byte; parse_request_head has already rejected non-UTF-8
    // heads, so none occur there.
    const bool space = piece.valid && is_unicode_white_space(piece.code_point);
    if (space && token_start != std::string_view::npos) {
      tokens.push_back(text.substr(token_start, piece.offset - token_start));
      token_start = std::string_view::npos;
    } else if (!space && token_start == std::string_view::npos) {
      token_start = piece.offset;
    }
  }
  if (token_start != std::string_view::npos) tokens.push_back(text.substr(token_start));
  return tokens;
}

Result<Unit, RequestReadError> parse_request_line(std::string_view line, HttpRequest& request) {
  const std::vector<std::string_view> tokens = split_white_space(line);
  // The checks run by token count, so "GET" alone reports the missing target and "GET /" the
  // missing version.
  if (tokens.empty()) return make_err(RequestReadError::bad_request("missing request method"));
  if (tokens.size() < 2) return make_err(RequestReadError::bad_request("missing request target"));
  if (tokens.size() < 3) return make_err(RequestReadError::bad_request("missing HTTP version"));
  // Only the "HTTP/" prefix of the version is checked, and the version is not stored.
  if (tokens.size() > 3 || !tokens[2].starts_with("HTTP/")) {
    return make_err(RequestReadError::bad_request("invalid request line"));
  }
  request.method = std::string(tokens[0]);
  request.target = std::string(tokens[1]);
  return Unit{};
}

Result<Unit, RequestReadError> parse_header_line(std::string_view line, HttpRequest& request) {
  // The first colon splits, so "Host: a:80" stores host as "a:80".
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) {
    return make_err(RequestReadError::bad_request("invalid HTTP header"));
  }
  const std::string_view name = trim_unicode(line.substr(0, colon));
  if (name.empty()) return make_err(RequestReadError::bad_request("empty HTTP header name"));
  // A repeated name replaces the earlier value.
  request.headers.insert_or_assign(ascii_lower(name),
                                   std::string(trim_unicode(line.substr(colon + 1))));
  return Unit{};
}

}  // namespace

Result<HttpRequest, RequestReadError> parse_request_head(std::string_view head) {
  if (!is_valid_utf8(head)) {
    return make_err(RequestReadError::bad_request("HTTP headers are not UTF-8"));
  }
  HttpRequest request;
  size_t line_start = 0;
  bool first = true;
  // Using <= lets an empty head still yield one empty first line, which fails as a missing method;
  // after the last line line_start passes the end and the loop stops.
  while (line_start <= head.size()) {
    size_t line_end = head.find("\r\n", line_start);
    if (line_end == std::string_view::npos) line_end = head.size();
    const std::string_view line = head.substr(line_start, line_end - line_start);
    line_start = line_end + 2;
    if (first) {
      first = false;
      FERUNA_RETURN_IF_ERROR(parse_request_line(line, request));
    } else if (!line.empty()) {
      FERUNA_RETURN_IF_ERROR(parse_header_line(line, request));
    }
  }
  return request;
}

Result<uint64_t, RequestReadError> request_body_length(const HttpRequest& request,
                                                       uint64_t max_body_bytes) {
  const auto found = request.headers.find("content-length");
  if (found == request.headers.end()) return uint64_t{0};
  const std::optional<uint64_t> length = parse_unsigned_decimal(found->second);
  if (!length) {
    return make_err(RequestReadError::bad_request("Content-Length must be an unsigned integer"));
  }
  if (*length > max_body_bytes) {
    return make_err(RequestReadError::too_large("HTTP body is too large"));
  }
  return *length;
}

}  // namespace feruna
