#pragma once
// The URL Standard's host parser.

#include <string>
#include <string_view>

#include "base/result.h"
#include "net/url_error.h"

namespace feruna {

// Parses the host part of a URL and returns it serialised: "[" IPv6 "]" for bracketed
// hosts, dotted decimal for hosts ending in a number, otherwise the domain percent-decoded
// and turned to lower-case ASCII (international names to punycode through UTS #46 ToASCII,
// non-transitional, without STD3 rules). Opaque hosts (non-special schemes) are only checked
// for forbidden characters and percent-encoded.
// Fails with InvalidIpv6Address, InvalidIpv4Address, InvalidDomainName or
// InvalidDomainCharacter.
Result<std::string, UrlError> parse_host(std::string_view input, bool is_opaque);

// The URL Standard's domain to ASCII: UTS #46 ToASCII, non-transitional, with CheckBidi and
// CheckJoiners, without CheckHyphens, VerifyDnsLength or STD3 rules (ICU). Pure ASCII input
// without a label starting with "xn--" is only lower-cased. A label "xn--" + X + "-" with X
// not empty, which ICU refuses, is kept as browsers keep it when X passes as a label.
// Fails with InvalidDomainName.
Result<std::string, UrlError> domain_to_ascii(std::string_view domain);

}  // namespace feruna
