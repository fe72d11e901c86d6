#pragma once
// Absolute URLs parsed and serialised as the WHATWG URL Standard does, without a base URL.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "net/url_error.h"

namespace feruna {

struct Url {
  std::string scheme;                   // lower case, without ":"
  std::string username;                 // percent-encoded
  std::string password;                 // percent-encoded
  std::optional<std::string> host;      // serialised host ("[...]" for IPv6); absent for no host
  std::optional<uint16_t> port;         // absent when not given or equal to the scheme's default
  bool has_opaque_path = false;         // true for "mailto:x"-like URLs; path then holds one item
  std::vector<std::string> path;        // percent-encoded segments
  std::optional<std::string> query;     // without "?"
  std::optional<std::string> fragment;  // without "#"

  // The path as it appears in href: "/a/b", "" for no segments, or the opaque path.
  std::string serialized_path() const;
  // The URL serializer's output.
  std::string href() const;
};

// True for "ftp", "file", "http", "https", "ws" and "wss".
bool is_special_scheme(std::string_view scheme);

// The default port of a special scheme ("http" 80, "https" 443, "ws" 80, "wss" 443,
// "ftp" 21); absent for any other scheme.
std::optional<uint16_t> default_port(std::string_view scheme);

// Runs the basic URL parser with no base on UTF-8 text (invalid sequences read as U+FFFD).
// Input that does not start with a scheme and ":" fails with RelativeUrlWithoutBase; the
// other failures are those of the authority, host and port (see UrlError).
Result<Url, UrlError> parse_url(std::string_view input);

}  // namespace feruna
