#pragma once
// Which IP addresses the server may contact on a user's behalf.

#include "sync_oauth/ip_address.h"

namespace feruna {

// False exactly for the non-public ranges: IPv4 0/8, 10/8, 100.64/10, 127/8, 169.254/16,
// 172.16/12, 192.0.0/24, 192.0.2/24, 192.168/16, 198.18/15, 198.51.100/24, 203.0.113/24,
// 224/4 and 240/4; IPv6 ::, ::1, fe80::/10, fc00::/7, ff00::/8, 2001:db8::/32, and
// ::ffff:0:0/96 whenever the embedded IPv4 address is refused. True for everything else,
// including fec0::/10 and IPv4-compatible addresses other than :: and ::1.
bool is_public_address(const IpAddress& address);

}  // namespace feruna
