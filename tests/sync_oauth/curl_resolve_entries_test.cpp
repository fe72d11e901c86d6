/*
 * Checks the libcurl resolve entries built from a resolved instance. Each entry is one
 * host:port:addresses line that joins every address with commas and brackets IPv6. A trailing-dot
 * name gets a second line, and IP literals get no entries.
 */
#include "sync_oauth/curl_resolve_entries.h"

#include <gtest/gtest.h>

namespace feruna {
namespace {

const IpAddress kPublic4 = Ipv4Address{0x08080808};
const IpAddress kPublic6 = Ipv6Address{{0x2606, 0x4700, 0, 0, 0, 0, 0, 0x1111}};

TEST(CurlResolveEntries, PinNamesToEveryApprovedAddress) {
  // For a trailing-dot host, the line without the dot comes first.
  const std::vector<std::pair<ResolvedInstance, std::vector<std::string>>> cases = {
      {{"social.example", 443, {kPublic4}}, {"social.example:443:8.8.8.8"}},
      {{"social.example", 8443, {kPublic6, kPublic4}},
       {"social.example:8443:[2606:4700::1111],8.8.8.8"}},
      {{"social.example.", 443, {kPublic6}},
       {"social.example:443:[2606:4700::1111]", "social.example.:443:[2606:4700::1111]"}},
      // Literals are never looked up; libcurl cannot even read a bracketed host in an entry.
      {{"[2606:4700::1111]", 443, {kPublic6}}, {}},
      {{"8.8.8.8", 443, {kPublic4}}, {}},
  };
  for (const auto& [resolved, entries] : cases) {
    EXPECT_EQ(curl_resolve_entries(resolved), entries) << resolved.host;
  }
}

}  // namespace
}  // namespace feruna
