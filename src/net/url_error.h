#pragma once
// UrlError: why an absolute URL could not be parsed.

#include <string>

namespace feruna {

enum class UrlError {
  EmptyHost,               // "empty host"
  InvalidDomainName,       // "invalid international domain name"
  InvalidPort,             // "invalid port number"
  InvalidIpv4Address,      // "invalid IPv4 address"
  InvalidIpv6Address,      // "invalid IPv6 address"
  InvalidDomainCharacter,  // "invalid domain character"
  RelativeUrlWithoutBase,  // "relative URL without a base"
};

// The fixed display text of the error.
std::string url_error_text(UrlError error);

}  // namespace feruna
