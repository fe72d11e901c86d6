/*
 * Tests is_public_address at the edges of each IPv4 and IPv6 range it refuses, and on IPv6 forms
 * that carry an IPv4 address. The helpers v4 and v6 parse text and call value() on the result, so
 * every case must be a valid address. Each table pairs address text with whether it counts as
 * public, and a failure prints the text.
 */
#include "net/public_address.h"

#include <gtest/gtest.h>

namespace feruna {
namespace {

IpAddress v4(const char* text) { return parse_ipv4(text).value(); }
IpAddress v6(const char* text) { return parse_ipv6(text).value(); }

// First and last address of every refused range, and the neighbours just outside.
TEST(IsPublicAddress, Ipv4RangeBoundaries) {
  const std::vector<std::pair<const char*, bool>> cases = {
      {"0.0.0.0", false},         {"0.255.255.255", false},   {"1.0.0.0", true},
      {"9.255.255.255", true},    {"10.0.0.0", false},        {"10.255.255.255", false},
      {"11.0.0.0", true},         {"100.63.255.255", true},   {"100.64.0.0", false},
      {"100.127.255.255", false}, {"100.128.0.0", true},      {"126.255.255.255", true},
      {"127.0.0.0", false},       {"127.255.255.255", false}, {"128.0.0.0", true},
      {"169.253.255.255", true},  {"169.254.0.0", false},     {"169.254.255.255", false},
      {"169.255.0.0", true},      {"172.15.255.255", true},   {"172.16.0.0", false},
      {"172.31.255.255", false},  {"172.32.0.0", true},       {"191.255.255.255", true},
      {"192.0.0.0", false},       {"192.0.0.9", false},       {"192.0.0.255", false},
      {"192.0.1.0", true},        {"192.0.1.255", true},      {"192.0.2.0", false},
      {"192.0.2.255", false},     {"192.0.3.0", true},        {"192.167.255.255", true},
      {"192.168.0.0", false},     {"192.168.255.255", false}, {"192.169.0.0", true},
      {"198.17.255.255", true},   {"198.18.0.0", false},      {"198.19.255.255", false},
      {"198.20.0.0", true},       {"198.51.99.255", true},    {"198.51.100.0", false},
      {"198.51.100.255", false},  {"198.51.101.0", true},     {"203.0.112.255", true},
      {"203.0.113.0", false},     {"203.0.113.255", false},   {"203.0.114.0", true},
      {"223.255.255.255", true},  {"224.0.0.0", false},       {"239.255.255.255", false},
      {"240.0.0.0", false},       {"255.255.255.255", false}, {"8.8.8.8", true},
      {"192.88.98.255", true},    {"192.88.99.0", false},     {"192.88.99.255", false},
      {"192.88.100.0", true},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(is_public_address(v4(text)), expected) << text;
  }
}

TEST(IsPublicAddress, Ipv6RangeBoundaries) {
  const std::vector<std::pair<const char*, bool>> cases = {
      {"::", false},
      {"::1", false},
      {"::2", false},  // IPv4-compatible 0.0.0.2
      {"::8.8.8.8", true},
      {"::ffff:0.0.0.0", false},
      {"::ffff:10.0.0.1", false},
      {"::ffff:127.0.0.1", false},
      {"::ffff:255.255.255.255", false},
      {"::ffff:8.8.8.8", true},
      {"::fffe:a00:1", true},
      {"0:0:0:0:1:ffff:a00:1", true},
      {"fe7f:ffff:ffff:ffff:ffff:ffff:ffff:ffff", true},
      {"fe80::", false},
      {"febf:ffff:ffff:ffff:ffff:ffff:ffff:ffff", false},
      {"fec0::", true},
      {"fbff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", true},
      {"fc00::", false},
      {"fdff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", false},
      {"fe00::", true},
      {"feff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", true},
      {"ff00::", false},
      {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", false},
      {"2001:db7:ffff:ffff:ffff:ffff:ffff:ffff", true},
      {"2001:db8::", false},
      {"2001:db8:ffff:ffff:ffff:ffff:ffff:ffff", false},
      {"2001:db9::", true},
      {"2001:4860:4860::8888", true},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(is_public_address(v6(text)), expected) << text;
  }
}

// Every IPv6 form that carries an IPv4 destination, around a private (10.1.2.3) and a public
// (8.8.8.8) address; prefixes that hide or discard the destination are refused outright.
TEST(IsPublicAddress, Ipv6FormsCarryingIpv4) {
  // The IPv4 part is the last 32 bits for the mapped, compatible, SIIT and 64:ff9b::/96 forms. For
  // 6to4 under 2002::/16 it is the 32 bits after the prefix, so 2002:a01:203:: carries 10.1.2.3.
  // 64:ff9b:1::/48, 2001::/32 and 100::/64 are refused whatever follows.
  const std::vector<std::pair<const char*, bool>> cases = {
      {"::ffff:10.1.2.3", false},  // IPv4-mapped
      {"::ffff:8.8.8.8", true},
      {"::10.1.2.3", false},  // IPv4-compatible
      {"::8.8.8.8", true},
      {"::127.0.0.1", false},
      {"::ffff:0:10.1.2.3", false},  // SIIT
      {"::ffff:0:8.8.8.8", true},
      {"64:ff9b::10.1.2.3", false},  // NAT64
      {"64:ff9b::8.8.8.8", true},
      {"64:ff9b::7f00:1", false},
      {"64:ff9b:0:0:1::8.8.8.8", true},  // outside the /96: judged as plain IPv6
      // Local-use NAT64: the whole /48, wherever a translator's prefix ends.
      {"64:ff9b:1::10.1.2.3", false},
      {"64:ff9b:1::8.8.8.8", false},
      {"64:ff9b:1:a00:1:0:808:808", false},  // 10.0.1.0 behind a /48 translator
      {"64:ff9b:1::", false},
      {"64:ff9b:1:ffff:ffff:ffff:ffff:ffff", false},
      {"64:ff9b:0:ffff:ffff:ffff:ffff:ffff", true},  // just below the /48, outside the /96
      {"64:ff9b:2::10.1.2.3", true},                 // just above the /48
      {"2002:a01:203::1", false},                    // 6to4 of 10.1.2.3
      {"2002:808:808::1", true},
      {"2002:c058:6301::", false},  // 6to4 of a relay address
      {"2001::1", false},           // Teredo
      {"2001:0:4136:e378:8000:63bf:3fff:fdd2", false},
      {"2001:1::1", true},
      {"100::", false},  // discard-only
      {"100::ffff:ffff:ffff:ffff", false},
      {"100:0:0:1::", true},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(is_public_address(v6(text)), expected) << text;
  }
}

}  // namespace
}  // namespace feruna
