#include "server/client_ip.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

#include "sync_oauth/ip_address.h"

namespace feruna {

std::optional<ClientIp> ClientIp::parse(std::string_view text) {
  const std::string terminated(text);
  std::array<unsigned char, 16> bytes{};
  if (::inet_pton(AF_INET, terminated.c_str(), bytes.data()) == 1) return ClientIp(false, bytes);
  if (::inet_pton(AF_INET6, terminated.c_str(), bytes.data()) == 1) return ClientIp(true, bytes);
  return std::nullopt;
}

std::optional<ClientIp> ClientIp::from_socket_address(const sockaddr_storage& address) {
  std::array<unsigned char, 16> bytes{};
  if (address.ss_family == AF_INET) {
    sockaddr_in v4{};
    std::memcpy(&v4, &address, sizeof v4);
    std::memcpy(bytes.data(), &v4.sin_addr, 4);
    return ClientIp(false, bytes);
  }
  if (address.ss_family == AF_INET6) {
    sockaddr_in6 v6{};
    std::memcpy(&v6, &address, sizeof v6);
    std::memcpy(bytes.data(), &v6.sin6_addr, 16);
    return ClientIp(true, bytes);
  }
  return std::nullopt;
}

bool ClientIp::is_loopback() const {
  if (!v6_) return bytes_[0] == 127;
  static constexpr std::array<unsigned char, 16> kLoopback = {0, 0, 0, 0, 0, 0, 0, 0,
                                                              0, 0, 0, 0, 0, 0, 0, 1};
  return bytes_ == kLoopback;
}

std::string ClientIp::to_text() const {
  if (!v6_) {
    return serialize_ipv4(Ipv4Address{(uint32_t{bytes_[0]} << 24) | (uint32_t{bytes_[1]} << 16) |
                                      (uint32_t{bytes_[2]} << 8) | bytes_[3]});
  }
  // Not inet_ntop: glibc writes some addresses in mixed notation ("::0.2.0.3").
  Ipv6Address address;
  for (size_t i = 0; i < 8; ++i) {
    address.pieces[i] = static_cast<uint16_t>((bytes_[2 * i] << 8) | bytes_[2 * i + 1]);
  }
  return rfc5952_text(address);
}

}  // namespace feruna
