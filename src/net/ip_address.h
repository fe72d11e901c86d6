#pragma once
// IP addresses as the URL Standard reads and writes them in hosts.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.h"
#include "net/url_error.h"

namespace feruna {

struct Ipv4Address {
  uint32_t value = 0;  // host byte order, 127.0.0.1 is 0x7F000001
  bool operator==(const Ipv4Address&) const = default;
};

struct Ipv6Address {
  std::array<uint16_t, 8> pieces{};  // host byte order, most significant piece first
  bool operator==(const Ipv6Address&) const = default;
};

using IpAddress = std::variant<Ipv4Address, Ipv6Address>;

// True when the last dot-separated label (ignoring one trailing empty label) is all
// decimal digits or a valid IPv4 number such as "0x7f"; such a host must be an IPv4 address.
bool ends_in_a_number(std::string_view host);

// The URL Standard's IPv4 parser: one to four parts, each decimal, octal (leading "0")
// or hexadecimal ("0x"), the last part filling the remaining bytes ("0x7f.1" is
// 127.0.0.1, "2130706433" likewise). Fails with InvalidIpv4Address.
Result<Ipv4Address, UrlError> parse_ipv4(std::string_view text);

// The URL Standard's IPv6 parser (without brackets): "::" compression and a trailing
// dotted IPv4 part. Fails with InvalidIpv6Address.
Result<Ipv6Address, UrlError> parse_ipv6(std::string_view text);

// Dotted decimal, "127.0.0.1".
std::string serialize_ipv4(Ipv4Address address);

// RFC 5952 form without brackets: lower-case hexadecimal, the first longest run of two or
// more zero pieces written as "::". IPv4-mapped addresses stay in hexadecimal
// ("::ffff:a00:1"), as URL hosts write them.
std::string serialize_ipv6(const Ipv6Address& address);

// RFC 5952 text of an address: as serialize_ipv6, except that an IPv4-mapped address
// (::ffff:0:0/96, and only that) ends in dotted decimal ("::ffff:10.1.2.3").
std::string rfc5952_text(const Ipv6Address& address);

}  // namespace feruna
