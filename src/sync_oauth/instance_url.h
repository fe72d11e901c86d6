#pragma once
// The canonical instance URL: "https://" and a host, plus ":" and the port when not 443.

#include <string>
#include <string_view>

#include "base/result.h"
#include "sync_oauth/oauth_error.h"

namespace feruna {

// Turns what a user typed (or a stored instance URL) into the canonical instance URL; a
// value without "://" is read as "https://" followed by it. Trailing dots of the host are
// dropped. Idempotent. Every failure is
// InvalidInstanceUrl; the checks run in this order:
//   "instance URL must be a single non-empty line"
//   the URL parser's text ("empty host", "invalid port number", ...)
//   "sync OAuth instances must use https"
//   "instance URL must not contain user information"
//   "instance URL is missing a host"
//   check_instance_host's text
//   "instance URL must not contain a query string or fragment"
//   "instance URL must point at the instance root"
Result<std::string, OAuthError> normalize_instance_url(std::string_view text);

// Refuses a parsed URL host (trailing dots and letter case ignored) that names localhost
// ("instance host must not be localhost") or is an IP literal outside the public ranges
// ("instance host must not be a private, loopback, link-local, or reserved IP address").
// Host names pass; their addresses are checked after resolution.
Result<Unit, OAuthError> check_instance_host(std::string_view host);

// The host of a canonical instance URL, as its URL serialises it ("[...]" for IPv6).
// Fails with InvalidInstanceUrl carrying the parser's text or "instance URL is missing a host".
Result<std::string, OAuthError> instance_url_host(std::string_view instance_url);

}  // namespace feruna
