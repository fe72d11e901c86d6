/*
 * Maps each UrlError to the display text given beside its enumerator.
 */
#include "net/url_error.h"

namespace feruna {

std::string url_error_text(UrlError error) {
  switch (error) {
    case UrlError::EmptyHost:
      return "empty host";
    case UrlError::InvalidDomainName:
      return "invalid international domain name";
    case UrlError::InvalidPort:
      return "invalid port number";
    case UrlError::InvalidIpv4Address:
      return "invalid IPv4 address";
    case UrlError::InvalidIpv6Address:
      return "invalid IPv6 address";
    case UrlError::InvalidDomainCharacter:
      return "invalid domain character";
    case UrlError::RelativeUrlWithoutBase:
      return "relative URL without a base";
  }
  // Every enumerator returns above, so this is reached only for a value cast from outside the
  // enumeration, and it yields an empty string.
  return {};
}

}  // namespace feruna
