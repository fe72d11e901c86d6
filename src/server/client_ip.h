#pragma once
// ClientIp: the IPv4 or IPv6 address of a client (a socket peer or a forwarded address),
// without a port.

#include <sys/socket.h>

#include <optional>
#include <string>
#include <string_view>

#include "sync_oauth/ip_address.h"

namespace feruna {

class ClientIp {
 public:
  // A dotted quad or an IPv6 address; no port, no brackets, no zone.
  static std::optional<ClientIp> parse(std::string_view text);
  // The address of an AF_INET or AF_INET6 socket address; other families give none.
  static std::optional<ClientIp> from_socket_address(const sockaddr_storage& address);

  // 127.0.0.0/8, or exactly ::1 (an IPv4-mapped address does not count).
  bool is_loopback() const;
  // Dotted quad, or the RFC 5952 form.
  std::string to_text() const;

  bool operator==(const ClientIp&) const = default;

 private:
  explicit ClientIp(IpAddress address) : address_(address) {}

  IpAddress address_;
};

}  // namespace feruna
