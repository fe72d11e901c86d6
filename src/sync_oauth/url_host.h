#pragma once
// The URL Standard's host parser.

#include <string>
#include <string_view>

#include "base/result.h"
#include "sync_oauth/url_error.h"

namespace feruna {

// Parses the host part of a URL and returns it serialised: "[" IPv6 "]" for bracketed
// hosts, dotted decimal for hosts ending in a number, otherwise the domain percent-decoded
// and turned to lower-case ASCII (international names to punycode through UTS #46 ToASCII,
// non-transitional, without STD3 rules). Opaque hosts (non-special schemes) are only checked
// for forbidden characters and percent-encoded.
// Fails with InvalidIpv6Address, InvalidIpv4Address, InvalidDomainName or
// InvalidDomainCharacter.
Result<std::string, UrlError> parse_host(std::string_view input, bool is_opaque);

// UTS #46 ToASCII as URLs use it. Pure ASCII input without a label starting with "xn--" is
// only lower-cased; everything else goes through libidn2, which also enforces the hyphen
// rules and IDNA2008 and so refuses some names browsers accept. Fails with InvalidDomainName.
Result<std::string, UrlError> domain_to_ascii(std::string_view domain);

}  // namespace feruna
