/*
 * Percent-encodes text so that only unreserved characters stay literal, and appends a login token
 * to an authorisation URL as its state parameter.
 */
#include "sync_http/browser_urls.h"

namespace feruna {

namespace {

bool is_unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

}  // namespace

std::string percent_encode_unreserved(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (is_unreserved(byte)) {
      out += c;
    } else {
      out += '%';
      // High nibble then low nibble in uppercase hex, so a space (0x20) becomes %20.
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

std::string with_state(std::string_view authorization_url, std::string_view login_token) {
  // A URL that already has a query gets &state=, any other gets ?state=.
  const char joiner = authorization_url.find('?') == std::string_view::npos ? '?' : '&';
  return std::string(authorization_url) + joiner +
         "state=" + percent_encode_unreserved(login_token);
}

}  // namespace feruna
