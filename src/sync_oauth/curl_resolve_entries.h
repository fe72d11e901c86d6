#pragma once
// The libcurl CURLOPT_RESOLVE entries that pin an instance's host to its approved addresses.

#include <string>
#include <vector>

#include "sync_oauth/instance_addresses.h"

namespace feruna {

// "host:port:addr1,addr2" for the host as given and, when it ends in dots (which libcurl
// may drop), for the host without them; IPv6 addresses in brackets. An IP-literal host is
// never looked up and cannot be written in an entry, so it has none.
std::vector<std::string> curl_resolve_entries(const ResolvedInstance& resolved);

}  // namespace feruna
