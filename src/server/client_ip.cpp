#include "server/client_ip.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <array>

#include "sync_oauth/socket_ip_address.h"

namespace feruna {

std::optional<ClientIp> ClientIp::parse(std::string_view text) {
  const std::string terminated(text);
  std::array<unsigned char, 16> bytes{};
  if (::inet_pton(AF_INET, terminated.c_str(), bytes.data()) == 1) {
    return ClientIp(Ipv4Address{(uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) |
                                (uint32_t{bytes[2]} << 8) | bytes[3]});
  }
  if (::inet_pton(AF_INET6, terminated.c_str(), bytes.data()) == 1) {
    Ipv6Address address;
    for (size_t i = 0; i < 8; ++i) {
      address.pieces[i] = static_cast<uint16_t>((bytes[2 * i] << 8) | bytes[2 * i + 1]);
    }
    return ClientIp(address);
  }
  return std::nullopt;
}

std::optional<ClientIp> ClientIp::from_socket_address(const sockaddr_storage& address) {
  const std::optional<IpAddress> ip =
      ip_address_from_socket(address.ss_family, &address, sizeof address);
  if (!ip) return std::nullopt;
  return ClientIp(*ip);
}

bool ClientIp::is_loopback() const {
  if (const auto* v4 = std::get_if<Ipv4Address>(&address_)) return (v4->value >> 24) == 127;
  static constexpr Ipv6Address kLoopback{{0, 0, 0, 0, 0, 0, 0, 1}};
  return std::get<Ipv6Address>(address_) == kLoopback;
}

std::string ClientIp::to_text() const {
  if (const auto* v4 = std::get_if<Ipv4Address>(&address_)) return serialize_ipv4(*v4);
  // Not inet_ntop: glibc writes some addresses in mixed notation ("::0.2.0.3").
  return rfc5952_text(std::get<Ipv6Address>(address_));
}

}  // namespace feruna
