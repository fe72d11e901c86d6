/*
 * Turns a resolved instance into libcurl resolve entries that pin its host and port to the
 * approved addresses, and gives none for IP-literal hosts.
 */
#include "sync_oauth/curl_resolve_entries.h"

namespace feruna {

std::vector<std::string> curl_resolve_entries(const ResolvedInstance& resolved) {
  const bool literal = resolved.host.starts_with('[') || ends_in_a_number(resolved.host);
  if (literal) return {};
  std::string addresses;
  for (const IpAddress& address : resolved.addresses) {
    if (!addresses.empty()) addresses += ',';
    const bool ipv6 = std::holds_alternative<Ipv6Address>(address);
    addresses += ipv6 ? "[" + address_text(address) + "]" : address_text(address);
  }
  std::string bare = resolved.host;
  while (bare.ends_with('.')) bare.pop_back();
  const std::string port = std::to_string(resolved.port);
  std::vector<std::string> entries{bare + ":" + port + ":" + addresses};
  if (bare != resolved.host) entries.push_back(resolved.host + ":" + port + ":" + addresses);
  return entries;
}

}  // namespace feruna
