#pragma once
// Resolution of an instance's host to the addresses the server may connect to.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "net/ip_address.h"
#include "sync_oauth/oauth_error.h"

namespace feruna {

struct ResolvedInstance {
  std::string host;                  // the URL's host text ("[...]" for IPv6 literals)
  uint16_t port = 0;                 // explicit port, else the scheme's default
  std::vector<IpAddress> addresses;  // in resolver order, never empty, all public
};

// Looks a host name up; answers every address in resolver order or RequestFailed.
using HostLookup = std::function<Result<std::vector<IpAddress>, OAuthError>(const std::string& host,
                                                                            uint16_t port)>;

// The system resolver (getaddrinfo); fails with RequestFailed
// "could not resolve {host}: {resolver error}".
Result<std::vector<IpAddress>, OAuthError> system_host_lookup(const std::string& host,
                                                              uint16_t port);

// Normalises the instance URL, then resolves its host with the system resolver (an IP
// literal is taken as it is, without brackets, and needs no lookup). Fails with the
// normalisation's errors; RequestFailed "could not resolve {host}: {resolver error}" or
// "could not resolve {host}: no addresses returned"; InvalidInstanceUrl "instance URL is
// missing a host" or "instance URL is missing a port"; and InvalidInstanceUrl "instance host
// resolved to a private, loopback, link-local, or reserved IP address: {address}" for the
// first refused address. Blocks for as long as the resolver does. The lookup is the
// system resolver unless another is given.
Result<ResolvedInstance, OAuthError> resolve_instance_addresses(
    std::string_view instance_url, const HostLookup& lookup = system_host_lookup);

// The standard text form of an address: dotted decimal, or RFC 5952 for IPv6
// ("::ffff:10.1.2.3" for an IPv4-mapped address).
std::string address_text(const IpAddress& address);

}  // namespace feruna
