#pragma once
// URLs that carry a login token to the browser: the start endpoints' browser URL and the
// OAuth state parameter on the instance's authorisation URL.

#include <string>
#include <string_view>

namespace feruna {

// Letters, digits and "-._~" stay; every other byte becomes "%" and two upper-case hex digits.
std::string percent_encode_unreserved(std::string_view text);

// `authorization_url` followed by "&" when it already holds "?" (else "?"), "state=" and the
// encoded login token.
std::string with_state(std::string_view authorization_url, std::string_view login_token);

}  // namespace feruna
