#pragma once
// HttpRequest: one parsed request as the router and every handler receive it.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "http/http_response.h"

namespace feruna {

struct HttpRequest {
  std::string method;  // verbatim, case-sensitive
  std::string target;  // verbatim: path and optional query, not percent-decoded
  // Names in ASCII lower case mapped to trimmed values; the last occurrence wins.
  std::map<std::string, std::string> headers;
  std::string body;  // exactly Content-Length bytes, or empty

  // The stored value of the header; the name is lower-cased first, so case is ignored.
  std::optional<std::string> header(std::string_view name) const;

  // The header's value when present and not blank after trimming; otherwise the 400
  // text response "missing {name} header" with the name as passed.
  Result<std::string, HttpResponse> required_header(std::string_view name) const;

  bool operator==(const HttpRequest&) const = default;
};

// ASCII lower case; other bytes are unchanged.
std::string ascii_lower(std::string_view text);

}  // namespace feruna
