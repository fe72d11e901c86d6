/*
 * Decides which client address a request is attributed to, and writes it into the reserved request
 * header. The configured header is consulted only when the socket peer is one of the trusted
 * proxies; otherwise the peer's own address is used.
 */
#include "server/client_address.h"

#include <string_view>

#include "base/unicode_text.h"

namespace feruna {

namespace {

std::optional<ClientIp> forwarded_address(const HttpRequest& request,
                                          const std::string& trusted_header) {
  const std::optional<std::string> value = request.header(trusted_header);
  if (!value) return std::nullopt;
  // find returns npos when there is no comma, and substr then keeps the whole value.
  const std::string_view first = std::string_view(*value).substr(0, value->find(','));
  return ClientIp::parse(trim_unicode(first));
}

}  // namespace

std::optional<std::string> client_address(const std::optional<ClientIp>& peer,
                                          const HttpRequest& request,
                                          const ClientAddressTrust& trust) {
  if (!peer) return std::nullopt;
  // A header sent by a peer that is not a trusted proxy is ignored, and one that does not parse
  // falls back to the peer's address.
  if (trust.header && trust.proxies.contains(*peer)) {
    if (const std::optional<ClientIp> forwarded = forwarded_address(request, *trust.header)) {
      return forwarded->to_text();
    }
  }
  return peer->to_text();
}

void put_client_address(HttpRequest& request, std::optional<std::string> address) {
  if (address) {
    // insert_or_assign overwrites any value the client sent under the same name.
    request.headers.insert_or_assign(kClientAddressHeader, std::move(*address));
  } else {
    request.headers.erase(kClientAddressHeader);
  }
}

void set_client_address(HttpRequest& request, const std::optional<ClientIp>& peer,
                        const ClientAddressTrust& trust) {
  put_client_address(request, client_address(peer, request, trust));
}

}  // namespace feruna
