#pragma once
// Which IP addresses the server may contact on a user's behalf.

#include "net/ip_address.h"

namespace feruna {

// False exactly for the non-public ranges: IPv4 0/8, 10/8, 100.64/10, 127/8, 169.254/16,
// 172.16/12, 192.0.0/24, 192.0.2/24, 192.88.99/24 (6to4 relays), 192.168/16, 198.18/15,
// 198.51.100/24, 203.0.113/24, 224/4 and 240/4; IPv6 ::, ::1, 100::/64, 2001::/32
// (Teredo), 64:ff9b:1::/48 (local-use NAT64), fe80::/10, fc00::/7, ff00::/8 and
// 2001:db8::/32. IPv6 forms that carry an IPv4 address are judged by it: IPv4-mapped
// ::ffff:0:0/96, IPv4-compatible ::/96, SIIT ::ffff:0:0:0/96 and NAT64 64:ff9b::/96 (the
// last 32 bits), and 6to4 2002::/16 (bits 16 to 47). True for everything else, including
// fec0::/10.
bool is_public_address(const IpAddress& address);

}  // namespace feruna
