#pragma once
// ClientIp: the IPv4 or IPv6 address of a client (a socket peer or a forwarded address),
// without a port.

#include <sys/socket.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>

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
  ClientIp(bool v6, std::array<unsigned char, 16> bytes) : v6_(v6), bytes_(bytes) {}

  bool v6_;
  std::array<unsigned char, 16> bytes_;  // IPv4 uses the first four
};

}  // namespace feruna
