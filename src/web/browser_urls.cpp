/*
 * Percent-encodes login tokens for URLs and appends the OAuth state parameter to an authorisation
 * URL.
 */
#include "web/browser_urls.h"

#include "net/url_percent_encode.h"

namespace feruna {

std::string percent_encode_unreserved(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_percent_encoded(out, text, PercentEncodeSet::Unreserved);
  return out;
}

std::string with_state(std::string_view authorization_url, std::string_view login_token) {
  const char joiner = authorization_url.find('?') == std::string_view::npos ? '?' : '&';
  return std::string(authorization_url) + joiner +
         "state=" + percent_encode_unreserved(login_token);
}

}  // namespace feruna
