/*
 * Converts an AF_INET or AF_INET6 socket address into an IpAddress in host order, and refuses
 * other families and buffers too short for the family.
 */
#include "net/socket_ip_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace feruna {

std::optional<IpAddress> ip_address_from_socket(int family, const void* address, size_t length) {
  if (family == AF_INET && length >= sizeof(sockaddr_in)) {
    sockaddr_in ipv4;
    // Copying into a local struct reads the caller's bytes without requiring them to be aligned
    // for sockaddr_in.
    std::memcpy(&ipv4, address, sizeof ipv4);
    return IpAddress(Ipv4Address{ntohl(ipv4.sin_addr.s_addr)});
  }
  if (family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
    sockaddr_in6 ipv6;
    std::memcpy(&ipv6, address, sizeof ipv6);
    Ipv6Address result;
    for (size_t i = 0; i < 8; ++i) {
      // Each piece is two network-order bytes, with the first byte as the high one.
      result.pieces[i] = static_cast<uint16_t>((ipv6.sin6_addr.s6_addr[2 * i] << 8) |
                                               ipv6.sin6_addr.s6_addr[2 * i + 1]);
    }
    return IpAddress(result);
  }
  return std::nullopt;
}

}  // namespace feruna
