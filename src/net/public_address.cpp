/*
 * Decides whether an IPv4 or IPv6 address lies outside the reserved, private and special-use
 * ranges. IPv4 addresses are matched against a fixed table of network prefixes. IPv6 addresses are
 * first laid out as 16 bytes, so that forms carrying an IPv4 destination can be passed to the same
 * IPv4 check, and the remaining special prefixes are refused directly. The public entry point
 * dispatches on the address variant to one of the two checks.
 */
#include "net/public_address.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace feruna {
namespace {

// A network given by its base address with the host bits zero, since the match compares the masked
// address to base exactly.
struct Ipv4Range {
  uint32_t base;
  int prefix_length;
};

// Packs four octets most significant first: ipv4(10, 0, 0, 0) is 0x0A000000.
constexpr uint32_t ipv4(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  return (a << 24) | (b << 16) | (c << 8) | d;
}

constexpr Ipv4Range kRefusedIpv4[] = {
    {ipv4(0, 0, 0, 0), 8},      {ipv4(10, 0, 0, 0), 8},     {ipv4(100, 64, 0, 0), 10},
    {ipv4(127, 0, 0, 0), 8},    {ipv4(169, 254, 0, 0), 16}, {ipv4(172, 16, 0, 0), 12},
    {ipv4(192, 0, 0, 0), 24},   {ipv4(192, 0, 2, 0), 24},   {ipv4(192, 88, 99, 0), 24},
    {ipv4(192, 168, 0, 0), 16}, {ipv4(198, 18, 0, 0), 15},  {ipv4(198, 51, 100, 0), 24},
    {ipv4(203, 0, 113, 0), 24}, {ipv4(224, 0, 0, 0), 4},    {ipv4(240, 0, 0, 0), 4},
};

bool is_public_ipv4(uint32_t address) {
  for (const Ipv4Range& range : kRefusedIpv4) {
    const uint32_t mask = ~uint32_t{0} << (32 - range.prefix_length);
    if ((address & mask) == range.base) return false;
  }
  return true;
}

// The IPv4 address in the bytes at `at`, most significant first.
uint32_t embedded_ipv4(const std::array<uint8_t, 16>& bytes, std::array<size_t, 4> at) {
  return (uint32_t{bytes[at[0]]} << 24) | (uint32_t{bytes[at[1]]} << 16) |
         (uint32_t{bytes[at[2]]} << 8) | bytes[at[3]];
}

constexpr std::array<size_t, 4> kLast32Bits{12, 13, 14, 15};

bool is_public_ipv6(const Ipv6Address& address) {
  const auto& p = address.pieces;
  // A big-endian byte view of the eight pieces, so that embedded IPv4 addresses can be read at
  // byte offsets.
  std::array<uint8_t, 16> bytes{};
  for (size_t i = 0; i < 8; ++i) {
    bytes[2 * i] = static_cast<uint8_t>(p[i] >> 8);
    bytes[2 * i + 1] = static_cast<uint8_t>(p[i] & 0xFF);
  }
  const auto zero_pieces = [&](size_t from, size_t to) {
    return std::all_of(p.begin() + from, p.begin() + to, [](uint16_t piece) { return piece == 0; });
  };
  // Translated and tunnelled forms carry an IPv4 destination, which is what gets reached.
  if (zero_pieces(0, 6)) {  // IPv4-compatible, also :: and ::1
    return is_public_ipv4(embedded_ipv4(bytes, kLast32Bits));
  }
  if (zero_pieces(0, 5) && p[5] == 0xFFFF) return is_public_ipv4(embedded_ipv4(bytes, kLast32Bits));
  if (zero_pieces(0, 4) && p[4] == 0xFFFF && p[5] == 0) {  // SIIT ::ffff:0:0:0/96
    return is_public_ipv4(embedded_ipv4(bytes, kLast32Bits));
  }
  if (p[0] == 0x0064 && p[1] == 0xFF9B && zero_pieces(2, 6)) {  // NAT64
    return is_public_ipv4(embedded_ipv4(bytes, kLast32Bits));
  }
  // Local-use NAT64: the operator picks the prefix length, so no bits tell the destination.
  if (p[0] == 0x0064 && p[1] == 0xFF9B && p[2] == 0x0001) return false;
  // 6to4 carries the IPv4 address in pieces 1 and 2, which are bytes 2 to 5.
  if (p[0] == 0x2002) return is_public_ipv4(embedded_ipv4(bytes, {2, 3, 4, 5}));  // 6to4
  if (p[0] == 0x2001 && p[1] == 0) return false;  // Teredo: the client address is obfuscated
  if (p[0] == 0x0100 && zero_pieces(1, 4)) return false;  // discard-only
  if ((p[0] & 0xFFC0) == 0xFE80) return false;            // link-local
  if ((p[0] & 0xFE00) == 0xFC00) return false;            // unique local
  if ((p[0] & 0xFF00) == 0xFF00) return false;            // multicast
  if (p[0] == 0x2001 && p[1] == 0x0DB8) return false;     // documentation
  return true;
}

struct PublicCheck {
  bool operator()(const Ipv4Address& address) const { return is_public_ipv4(address.value); }
  bool operator()(const Ipv6Address& address) const { return is_public_ipv6(address); }
};

}  // namespace

bool is_public_address(const IpAddress& address) { return std::visit(PublicCheck{}, address); }

}  // namespace feruna
