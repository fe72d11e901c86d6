#pragma once
// ClientIp: the IPv4 or IPv6 address of a client (a socket peer or a forwarded address),
// without a port.

#include <sys/socket.h>

#include <optional>
#include <string>
#include <string_view>

#include "net/ip_address.h"

namespace feruna {

class ClientIp {
 public:
  // A dotted quad or an IPv6 address; no port, no brackets, no zone.
  static std::optional<ClientIp> parse(std::string_view text);
  // The address of an AF_INET or AF_INET6 socket address; other families give none.
  static std::optional<ClientIp> from_socket_address(const sockaddr_storage& address);

  // 127.0.0.0/8, or exactly ::1 (an IPv4-mapped address does not count).
  bool is_loopback() const;
  // Whether the first `prefix_bits` bits equal those of `base`, which must be of the same
  // family (an IPv4-mapped IPv6 address is not an IPv4 one). Bits past the address's
  // length (32 or 128) are not compared.
  bool within(const ClientIp& base, unsigned prefix_bits) const;
  // 32 or 128.
  unsigned bit_length() const;
  // Dotted quad, or the RFC 5952 form.
  std::string to_text() const;

  bool operator==(const ClientIp&) const = default;

 private:
  explicit ClientIp(IpAddress address) : address_(address) {}

  IpAddress address_;
};

}  // namespace feruna
