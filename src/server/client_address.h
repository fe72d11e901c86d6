#pragma once
// Which address a request came from, as handlers see it in "x-feruna-client-address".

#include <optional>
#include <string>

#include "http/http_request.h"
#include "server/client_ip.h"

namespace feruna {

inline constexpr const char* kClientAddressHeader = "x-feruna-client-address";

// With a trusted header configured and a loopback peer, the address in that header (up to
// the first comma, trimmed) when it parses; otherwise the peer's address. Absent only
// when the peer is unknown.
std::optional<std::string> client_address(const std::optional<ClientIp>& peer,
                                          const HttpRequest& request,
                                          const std::optional<std::string>& trusted_header);

// Replaces any client-sent "x-feruna-client-address" with `address`, or removes it when
// there is none (the peer is unknown).
void put_client_address(HttpRequest& request, std::optional<std::string> address);

// put_client_address with client_address(...).
void set_client_address(HttpRequest& request, const std::optional<ClientIp>& peer,
                        const std::optional<std::string>& trusted_header);

}  // namespace feruna
