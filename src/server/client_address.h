#pragma once
// Which address a request came from, as handlers see it in "x-feruna-client-address".

#include <optional>
#include <string>

#include "http/http_request.h"
#include "server/client_ip.h"
#include "server/trusted_proxies.h"

namespace feruna {

inline constexpr const char* kClientAddressHeader = "x-feruna-client-address";

// Whose word about the client's address is taken.
struct ClientAddressTrust {
  std::optional<std::string> header;  // trimmed, lower case; absent: the peer's address only
  TrustedProxies proxies = TrustedProxies::loopback();
};

// With a trusted header configured and a peer among the trusted proxies, the address in
// that header (up to the first comma, trimmed) when it parses; otherwise the peer's
// address. Absent only when the peer is unknown.
std::optional<std::string> client_address(const std::optional<ClientIp>& peer,
                                          const HttpRequest& request,
                                          const ClientAddressTrust& trust);

// Replaces any client-sent "x-feruna-client-address" with `address`, or removes it when
// there is none (the peer is unknown).
void put_client_address(HttpRequest& request, std::optional<std::string> address);

// put_client_address with client_address(...).
void set_client_address(HttpRequest& request, const std::optional<ClientIp>& peer,
                        const ClientAddressTrust& trust);

}  // namespace feruna
