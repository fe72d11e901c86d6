#include "server/client_ip.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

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
  char text[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(v6_ ? AF_INET6 : AF_INET, bytes_.data(), text, sizeof text);
  return text;
}

}  // namespace feruna
