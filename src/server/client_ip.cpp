/*
 * Wraps an IPv4 or IPv6 address parsed from text or read from a socket address. It supports
 * loopback tests, prefix matching and text output. Prefix matching works on the address as 16-bit
 * pieces, most significant first, so IPv4 and IPv6 share one comparison loop.
 */
#include "server/client_ip.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>

#include "net/socket_ip_address.h"

namespace feruna {

std::optional<ClientIp> ClientIp::parse(std::string_view text) {
  // inet_pton needs a NUL-terminated string, and a string_view may not be terminated.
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
  // Any address whose first octet is 127 counts, for example 127.1.2.3.
  if (const auto* v4 = std::get_if<Ipv4Address>(&address_)) return (v4->value >> 24) == 127;
  static constexpr Ipv6Address kLoopback{{0, 0, 0, 0, 0, 0, 0, 1}};
  return std::get<Ipv6Address>(address_) == kLoopback;
}

namespace {

// The address's bits, most significant first, in 16-bit pieces (IPv4: two pieces).
std::array<uint16_t, 8> address_pieces(const IpAddress& address) {
  if (const auto* v4 = std::get_if<Ipv4Address>(&address)) {
    // An IPv4 address fills only pieces 0 and 1; the remaining pieces stay zero and are never
    // compared, because bits are capped at 32.
    return {static_cast<uint16_t>(v4->value >> 16), static_cast<uint16_t>(v4->value)};
  }
  return std::get<Ipv6Address>(address).pieces;
}

}  // namespace

unsigned ClientIp::bit_length() const {
  return std::holds_alternative<Ipv4Address>(address_) ? 32 : 128;
}

bool ClientIp::within(const ClientIp& base, unsigned prefix_bits) const {
  // The variant index separates families, so an IPv4 address never matches an IPv6 base.
  if (address_.index() != base.address_.index()) return false;
  const std::array<uint16_t, 8> mine = address_pieces(address_);
  const std::array<uint16_t, 8> theirs = address_pieces(base.address_);
  const unsigned bits = std::min(prefix_bits, bit_length());
  for (unsigned piece = 0; piece * 16 < bits; ++piece) {
    const unsigned compared = std::min(16u, bits - piece * 16);
    // For compared = 8, 0xffff0000 >> 8 is 0x00ffff00, truncated to 0xff00; for compared = 16 the
    // mask is 0xffff.
    const auto mask = static_cast<uint16_t>(0xffff0000u >> compared);
    if ((mine[piece] & mask) != (theirs[piece] & mask)) return false;
  }
  return true;
}

std::string ClientIp::to_text() const {
  if (const auto* v4 = std::get_if<Ipv4Address>(&address_)) return serialize_ipv4(*v4);
  // Not inet_ntop: glibc writes some addresses in mixed notation ("::0.2.0.3").
  return rfc5952_text(std::get<Ipv6Address>(address_));
}

}  // namespace feruna
