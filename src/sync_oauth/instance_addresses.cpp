/*
 * Turns an instance URL into the host, port and addresses a connection may use.
 * resolve_instance_addresses normalises the URL and takes an IP literal host as it is. Any other
 * host goes to the given HostLookup, by default the getaddrinfo wrapper system_host_lookup. The
 * whole result is refused if any address fails is_public_address, and address_text gives the text
 * used in that refusal.
 */
#include "sync_oauth/instance_addresses.h"

#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "base/result.h"
#include "net/public_address.h"
#include "net/socket_ip_address.h"
#include "net/url.h"
#include "sync_oauth/instance_url.h"

namespace feruna {
namespace {

// Only a bracketed host is tried as IPv6, and only a host that ends_in_a_number is tried as IPv4.
// An ordinary name such as "example.social" yields nothing and goes to the lookup, as does
// bracketed text that does not parse.
std::optional<IpAddress> literal_address(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    auto ipv6 = parse_ipv6(host.substr(1, host.size() - 2));
    if (ipv6) return IpAddress(ipv6.value());
    return std::nullopt;
  }
  if (!ends_in_a_number(host)) return std::nullopt;
  auto ipv4 = parse_ipv4(host);
  if (ipv4) return IpAddress(ipv4.value());
  return std::nullopt;
}

}  // namespace

Result<std::vector<IpAddress>, OAuthError> system_host_lookup(const std::string& host,
                                                              uint16_t port) {
  addrinfo hints{};
  // AF_UNSPEC asks for IPv4 and IPv6 answers alike; SOCK_STREAM keeps each address from being
  // repeated once per socket type.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* answer = nullptr;
  const int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &answer);
  if (rc != 0) {
    // EAI_SYSTEM leaves the real cause in errno; every other code has its own gai_strerror text.
    const std::string reason = rc == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(rc);
    return make_err(OAuthError::request_failed("could not resolve " + host + ": " + reason));
  }
  std::vector<IpAddress> addresses;
  for (const addrinfo* entry = answer; entry != nullptr; entry = entry->ai_next) {
    // Entries that ip_address_from_socket cannot read are skipped, so the list may come back
    // empty; resolve_instance_addresses turns that into an error.
    if (auto address = ip_address_from_socket(entry->ai_family, entry->ai_addr, entry->ai_addrlen))
      addresses.push_back(*address);
  }
  freeaddrinfo(answer);
  return addresses;
}

std::string address_text(const IpAddress& address) {
  if (const auto* ipv4 = std::get_if<Ipv4Address>(&address)) return serialize_ipv4(*ipv4);
  return rfc5952_text(std::get<Ipv6Address>(address));
}

Result<ResolvedInstance, OAuthError> resolve_instance_addresses(std::string_view instance_url,
                                                                const HostLookup& lookup) {
  FERUNA_TRY(auto normalized, normalize_instance_url(instance_url));
  auto parsed = parse_url(normalized);
  if (!parsed) return make_err(OAuthError::invalid_instance_url(url_error_text(parsed.error())));
  const Url& url = parsed.value();
  if (!url.host)
    return make_err(OAuthError::invalid_instance_url("instance URL is missing a host"));
  const std::optional<uint16_t> port = url.port ? url.port : default_port(url.scheme);
  if (!port) return make_err(OAuthError::invalid_instance_url("instance URL is missing a port"));
  ResolvedInstance resolved{*url.host, *port, {}};
  if (const std::optional<IpAddress> literal = literal_address(resolved.host)) {
    resolved.addresses.push_back(*literal);
  } else {
    FERUNA_TRY(auto looked_up, lookup(resolved.host, resolved.port));
    resolved.addresses = std::move(looked_up);
  }
  if (resolved.addresses.empty()) {
    return make_err(OAuthError::request_failed("could not resolve " + resolved.host +
                                               ": no addresses returned"));
  }
  // A single non-public address refuses the whole host, and the error names the first such address
  // in resolver order.
  for (const IpAddress& address : resolved.addresses) {
    if (is_public_address(address)) continue;
    return make_err(OAuthError::invalid_instance_url(
        "instance host resolved to a private, loopback, link-local, or reserved IP address: " +
        address_text(address)));
  }
  return resolved;
}

}  // namespace feruna
