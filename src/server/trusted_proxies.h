#pragma once
// TrustedProxies: the peers whose client-address header is believed
// (FERUNA_SYNC_TRUSTED_PROXIES), as addresses and CIDR ranges of either family.

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "server/client_ip.h"

namespace feruna {

class TrustedProxies {
 public:
  // 127.0.0.0/8 and ::1: a proxy on the same host.
  static TrustedProxies loopback();
  // Comma-separated addresses ("192.0.2.7", "2001:db8::7") and ranges ("10.0.0.0/8",
  // "fd00::/8"), each trimmed; host bits in a range's address are ignored. Refuses a list
  // without any entry ("names no address") and an entry that is neither
  // ("`{entry}` is not an IP address or CIDR range").
  static Result<TrustedProxies, std::string> parse(std::string_view text);

  // Whether `peer` is in one of the ranges; an IPv4-mapped IPv6 peer matches IPv6 ranges
  // only, as the loopback rule always did.
  bool contains(const ClientIp& peer) const;

  bool operator==(const TrustedProxies&) const = default;

 private:
  struct Range {
    ClientIp base;
    unsigned prefix_bits;
    bool operator==(const Range&) const = default;
  };

  explicit TrustedProxies(std::vector<Range> ranges) : ranges_(std::move(ranges)) {}

  std::vector<Range> ranges_;
};

}  // namespace feruna
