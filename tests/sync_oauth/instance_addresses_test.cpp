/*
 * Checks how an instance URL becomes a host, a port and an approved address list. IP literals skip
 * the lookup. Names are lowercased and looked up with their port, every answer is checked, and the
 * first disallowed address is named in the refusal. An empty answer and lookup errors fail as
 * request errors, and URL normalisation runs before any lookup.
 */
#include "sync_oauth/instance_addresses.h"

#include <gtest/gtest.h>

#include "support/private_hosts_entry.h"

namespace feruna {
namespace {

const std::string kResolvedPrivate =
    "invalid federated instance URL: instance host resolved to a private, loopback, "
    "link-local, or reserved IP address: ";

// Builds a lookup that ignores its arguments and returns the given addresses.
HostLookup answering(std::vector<IpAddress> addresses) {
  return [addresses](const std::string&, uint16_t) { return addresses; };
}

IpAddress v4(const char* text) { return parse_ipv4(text).value(); }
IpAddress v6(const char* text) { return parse_ipv6(text).value(); }

TEST(ResolveInstanceAddresses, IpLiteralsNeedNoLookup) {
  // Any call fails the test, which proves that literals are not looked up.
  const HostLookup never = [](const std::string& host, uint16_t) {
    ADD_FAILURE() << "looked up " << host;
    return Result<std::vector<IpAddress>, OAuthError>(std::vector<IpAddress>{});
  };
  const auto ipv4 = resolve_instance_addresses("8.8.8.8", never);
  ASSERT_TRUE(ipv4.ok()) << ipv4.error().message();
  EXPECT_EQ(ipv4.value().host, "8.8.8.8");
  EXPECT_EQ(ipv4.value().port, 443);
  EXPECT_EQ(ipv4.value().addresses, std::vector<IpAddress>{v4("8.8.8.8")});
  const auto ipv6 = resolve_instance_addresses("https://[2001:4860::1]:8443", never);
  ASSERT_TRUE(ipv6.ok()) << ipv6.error().message();
  EXPECT_EQ(ipv6.value().host, "[2001:4860::1]");
  EXPECT_EQ(ipv6.value().port, 8443);
  EXPECT_EQ(ipv6.value().addresses, std::vector<IpAddress>{v6("2001:4860::1")});
}

TEST(ResolveInstanceAddresses, ChecksEveryAnswerInOrder) {
  std::string seen_host;
  uint16_t seen_port = 0;
  const HostLookup recording = [&](const std::string& host, uint16_t port) {
    seen_host = host;
    seen_port = port;
    return Result<std::vector<IpAddress>, OAuthError>(
        std::vector<IpAddress>{v4("93.184.216.34"), v6("2606:2800:220:1::")});
  };
  const auto resolved = resolve_instance_addresses("Mastodon.Example:8443", recording);
  ASSERT_TRUE(resolved.ok());
  EXPECT_EQ(seen_host, "mastodon.example");
  EXPECT_EQ(seen_port, 8443);
  EXPECT_EQ(resolved.value().addresses.size(), 2u);

  const std::vector<std::pair<std::vector<IpAddress>, std::string>> refusals = {
      {{v4("93.184.216.34"), v4("10.1.2.3"), v4("127.0.0.1")}, kResolvedPrivate + "10.1.2.3"},
      {{v6("::ffff:10.1.2.3")}, kResolvedPrivate + "::ffff:10.1.2.3"},
      {{v6("2606:2800:220:1::"), v6("fe80::1:2")}, kResolvedPrivate + "fe80::1:2"},
      {{v6("64:ff9b:1:a00:1:0:808:808")}, kResolvedPrivate + "64:ff9b:1:a00:1:0:808:808"},
      {{},
       "federated OAuth request failed: could not resolve mastodon.example: no addresses "
       "returned"},
  };
  for (const auto& [answer, message] : refusals) {
    const auto result = resolve_instance_addresses("mastodon.example", answering(answer));
    ASSERT_FALSE(result.ok()) << message;
    EXPECT_EQ(result.error().message(), message);
  }
}

TEST(ResolveInstanceAddresses, PassesOnLookupAndNormalisationErrors) {
  const HostLookup failing = [](const std::string& host, uint16_t) {
    return Result<std::vector<IpAddress>, OAuthError>(
        make_err(OAuthError::request_failed("could not resolve " + host + ": no such host")));
  };
  EXPECT_EQ(resolve_instance_addresses("mastodon.example", failing).error().message(),
            "federated OAuth request failed: could not resolve mastodon.example: no such host");
  // The http URL is refused before the failing lookup runs, because its text is the scheme error
  // and not the resolve error.
  EXPECT_EQ(resolve_instance_addresses("http://mastodon.example", failing).error().message(),
            "invalid federated instance URL: sync OAuth instances must use https");
}

TEST(ResolveInstanceAddresses, SystemResolverRefusesNamesOfPrivateAddresses) {
  const auto entry = testing_support::private_hosts_entry();
  if (!entry) GTEST_SKIP() << "no non-localhost name of a private address in /etc/hosts";
  // The one-argument overload, which has no injected lookup, is used here, and the test skips when
  // /etc/hosts offers no suitable name.
  const auto result = resolve_instance_addresses("https://" + entry->name);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind(), OAuthError::Kind::InvalidInstanceUrl);
  EXPECT_EQ(result.error().message(), kResolvedPrivate + entry->address);
}

// Refusal texts print addresses in RFC 5952 form; only IPv4-mapped ones in mixed notation.
TEST(AddressText, Rfc5952) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"::2:3", "::2:3"},
      {"::ffff:10.1.2.3", "::ffff:10.1.2.3"},
      {"::10.1.2.3", "::a01:203"},
      {"64:ff9b::10.1.2.3", "64:ff9b::a01:203"},
      {"2001:DB8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
  };
  for (const auto& [input, text] : cases) {
    EXPECT_EQ(address_text(parse_ipv6(input).value()), text) << input;
  }
  EXPECT_EQ(address_text(Ipv4Address{0x0A010203}), "10.1.2.3");
}

}  // namespace
}  // namespace feruna
