/*
 * Decides whether an IP address is public by matching it against refused ranges. IPv4 addresses
 * are checked against a table of base and prefix length. IPv6 addresses are checked with fixed
 * prefix tests, and IPv4-mapped addresses are handed to the IPv4 check. PublicCheck lets
 * std::visit pick the test that matches the IpAddress alternative.
 */
#include "sync_oauth/public_address.h"

#include <cstdint>

namespace feruna {
namespace {

struct Ipv4Range {
  uint32_t base;
  int prefix_length;
};

constexpr uint32_t ipv4(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  return (a << 24) | (b << 16) | (c << 8) | d;
}

constexpr Ipv4Range kRefusedIpv4[] = {
    {ipv4(0, 0, 0, 0), 8},     {ipv4(10, 0, 0, 0), 8},      {ipv4(100, 64, 0, 0), 10},
    {ipv4(127, 0, 0, 0), 8},   {ipv4(169, 254, 0, 0), 16},  {ipv4(172, 16, 0, 0), 12},
    {ipv4(192, 0, 0, 0), 24},  {ipv4(192, 0, 2, 0), 24},    {ipv4(192, 168, 0, 0), 16},
    {ipv4(198, 18, 0, 0), 15}, {ipv4(198, 51, 100, 0), 24}, {ipv4(203, 0, 113, 0), 24},
    {ipv4(224, 0, 0, 0), 4},   {ipv4(240, 0, 0, 0), 4},
};

bool is_public_ipv4(uint32_t address) {
  for (const Ipv4Range& range : kRefusedIpv4) {
    const uint32_t mask = ~uint32_t{0} << (32 - range.prefix_length);
    if ((address & mask) == range.base) return false;
  }
  return true;
}

bool is_public_ipv6(const Ipv6Address& address) {
  const auto& p = address.pieces;
  const bool first_five_zero = p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 0 && p[4] == 0;
  if (first_five_zero && p[5] == 0 && p[6] == 0 && p[7] <= 1) return false;  // :: and ::1
  if (first_five_zero && p[5] == 0xFFFF) {
    return is_public_ipv4((uint32_t{p[6]} << 16) | p[7]);
  }
  if ((p[0] & 0xFFC0) == 0xFE80) return false;         // link-local
  if ((p[0] & 0xFE00) == 0xFC00) return false;         // unique local
  if ((p[0] & 0xFF00) == 0xFF00) return false;         // multicast
  if (p[0] == 0x2001 && p[1] == 0x0DB8) return false;  // documentation
  return true;
}

struct PublicCheck {
  bool operator()(const Ipv4Address& address) const { return is_public_ipv4(address.value); }
  bool operator()(const Ipv6Address& address) const { return is_public_ipv6(address); }
};

}  // namespace

bool is_public_address(const IpAddress& address) { return std::visit(PublicCheck{}, address); }

}  // namespace feruna
