#pragma once
// The cookies the browser flows set: one random value, of which the store keeps only the
// digest. Under the https public scheme a cookie is named "__Host-{name}" with "Path=/" and
// Secure: the prefix keeps other hosts of the domain and plain-http pages from planting one
// of their own, which matters more than a narrower path, since paths divide nothing within
// one origin. Under http it is named `name` with the path script_path(http_path), or "/"
// should the prefix hold a ";".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/http_request.h"

namespace feruna {

struct BrowserCookie {
  std::string_view name;
  std::string_view http_path;
  int64_t max_age_seconds;
  std::string_view same_site;  // "Lax" or "Strict"
};

// The "set-cookie" value: "{name}={value}; Path=..; Max-Age=..[; Secure]; HttpOnly;
// SameSite=..".
std::string set_browser_cookie(const HttpRequest& request, const BrowserCookie& cookie,
                               std::string_view value);

// token_digest of the value of the cookie, of the name the request's public scheme uses,
// that the request's "cookie" header carries first; none without one or with an empty value.
std::optional<std::string> presented_cookie_digest(const HttpRequest& request,
                                                   const BrowserCookie& cookie);

// The value itself, as presented_cookie_digest finds it.
std::optional<std::string> presented_cookie_value(const HttpRequest& request,
                                                  const BrowserCookie& cookie);

}  // namespace feruna
