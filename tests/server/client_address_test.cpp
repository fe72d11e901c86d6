/*
 * Checks three things: how `ClientIp` parses, prints and reads socket addresses; which peers a
 * `TrustedProxies` list covers; and how `client_address` and `set_client_address` choose between
 * the socket peer and a header named in `ClientAddressTrust`. The header is used only when the
 * peer is a trusted proxy. Otherwise the peer's own address is the answer, and the header
 * `x-feruna-client-address` sent by the client is always replaced or removed.
 */
#include "server/client_address.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <string_view>

#include "support/http_requests.h"

namespace feruna {
namespace {

TEST(ClientIp, ParsesPrintsAndKnowsLoopback) {
  const struct {
    const char* text;
    const char* printed;  // null: does not parse
    bool loopback;
  } cases[] = {
      {"127.0.0.1", "127.0.0.1", true},
      {"127.255.3.4", "127.255.3.4", true},
      {"128.0.0.1", "128.0.0.1", false},
      {"::1", "::1", true},
      {"0:0:0:0:0:0:0:1", "::1", true},
      {"::ffff:127.0.0.1", "::ffff:127.0.0.1", false},
      {"2001:DB8:0:0:1:0:0:1", "2001:db8::1:0:0:1", false},
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1", false},
      // RFC 5952 throughout: mixed notation only for IPv4-mapped addresses.
      {"::2:3", "::2:3", false},
      {"::0.2.0.3", "::2:3", false},
      {"::1.2.3.4", "::102:304", false},
      {"::ffff:0:0", "::ffff:0.0.0.0", false},
      {"::FFFF:A00:1", "::ffff:10.0.0.1", false},
      {"::ffff:0:1.2.3.4", "::ffff:0:102:304", false},
      {"64:ff9b::1.2.3.4", "64:ff9b::102:304", false},
      {"1:0:0:2:0:0:0:3", "1:0:0:2::3", false},
      {"1:0:2:3:4:5:6:7", "1:0:2:3:4:5:6:7", false},
      {"203.0.113.7:80", nullptr, false},
      {"[::1]", nullptr, false},
      {"fe80::1%eth0", nullptr, false},
      {"localhost", nullptr, false},
      {"", nullptr, false},
  };
  for (const auto& c : cases) {
    const std::optional<ClientIp> address = ClientIp::parse(c.text);
    if (c.printed == nullptr) {
      EXPECT_FALSE(address.has_value()) << c.text;
      continue;
    }
    ASSERT_TRUE(address.has_value()) << c.text;
    EXPECT_EQ(address->to_text(), c.printed);
    EXPECT_EQ(address->is_loopback(), c.loopback) << c.text;
  }
}

// The family is picked by whether the text has a colon, and the port 443 is not part of the
// result. Each socket address must equal the parsed text and print back as the same text; a Unix
// socket gives no address.
TEST(ClientIp, ReadsSocketAddressesOfBothFamiliesOnly) {
  for (const char* text :
       {"127.0.0.1", "203.0.113.7", "::1", "2001:db8::1:0:0:1", "::ffff:10.0.0.1"}) {
    sockaddr_storage address{};
    const bool v6 = std::string_view(text).find(':') != std::string_view::npos;
    if (v6) {
      auto* ipv6 = reinterpret_cast<sockaddr_in6*>(&address);
      ipv6->sin6_family = AF_INET6;
      ipv6->sin6_port = htons(443);
      ASSERT_EQ(inet_pton(AF_INET6, text, &ipv6->sin6_addr), 1);
    } else {
      auto* ipv4 = reinterpret_cast<sockaddr_in*>(&address);
      ipv4->sin_family = AF_INET;
      ipv4->sin_port = htons(443);
      ASSERT_EQ(inet_pton(AF_INET, text, &ipv4->sin_addr), 1);
    }
    const std::optional<ClientIp> peer = ClientIp::from_socket_address(address);
    ASSERT_TRUE(peer.has_value()) << text;
    EXPECT_EQ(peer, ClientIp::parse(text));
    EXPECT_EQ(peer->to_text(), text);
  }
  sockaddr_storage unix_socket{};
  unix_socket.ss_family = AF_UNIX;
  EXPECT_FALSE(ClientIp::from_socket_address(unix_socket).has_value());
}

HttpRequest request_with(std::map<std::string, std::string> headers) {
  return testing_support::make_request("GET", "/", std::move(headers));
}

TEST(TrustedProxies, ParsesAddressesAndRangesOfBothFamilies) {
  const auto proxies =
      TrustedProxies::parse(" 192.0.2.7 ,10.1.0.0/16,, 2001:db8::/32,::2,0.0.0.0/0");
  ASSERT_TRUE(proxies.ok()) << proxies.error();
  const auto narrow = TrustedProxies::parse("10.1.2.3/16,2001:db8:8000::/33");
  ASSERT_TRUE(narrow.ok()) << narrow.error();
  const struct {
    const char* peer;
    bool in_proxies;
    bool in_narrow;
    bool in_loopback;
  } cases[] = {
      {"192.0.2.7", true, false, false},
      {"10.1.255.255", true, true, false},
      {"10.2.0.0", true, false, false},
      {"127.0.0.2", true, false, true},
      {"127.255.255.255", true, false, true},
      {"2001:db8:ffff::1", true, true, false},
      {"2001:db8:7fff::1", true, false, false},
      {"2001:db9::1", false, false, false},
      {"::2", true, false, false},
      {"::3", false, false, false},
      {"::1", false, false, true},
      // An IPv4-mapped peer is an IPv6 address, as the loopback rule always had it.
      {"::ffff:10.1.0.1", false, false, false},
      {"::ffff:127.0.0.1", false, false, false},
  };
  for (const auto& c : cases) {
    const ClientIp peer = *ClientIp::parse(c.peer);
    EXPECT_EQ(proxies->contains(peer), c.in_proxies) << c.peer;
    EXPECT_EQ(narrow->contains(peer), c.in_narrow) << c.peer;
    EXPECT_EQ(TrustedProxies::loopback().contains(peer), c.in_loopback) << c.peer;
  }
}

TEST(TrustedProxies, RefusesWhatIsNotAnAddressOrRange) {
  for (const char* entry :
       {"10.0.0.0/33", "::/129", "10.0.0.0/", "10.0.0.0/+8", "10.0.0.0/ 8", "10.0.0.0/8/8",
        "proxy.example", "10.0.0", "[::1]", "10.0.0.1:80", "fe80::1%eth0", "10.0.0.0/0008"}) {
    // One bad entry after a valid one refuses the whole list, and the error quotes the entry in
    // backticks.
    const auto refused = TrustedProxies::parse(std::string("127.0.0.1,") + entry);
    ASSERT_FALSE(refused.ok()) << entry;
    EXPECT_EQ(refused.error(), "`" + std::string(entry) + "` is not an IP address or CIDR range");
  }
  EXPECT_EQ(TrustedProxies::parse(" ,, ").error(), "names no address");
}

// Trust that names a header but no proxies accepts it only from loopback peers. From the header it
// takes the first comma-separated entry, trimmed and printed canonically. A header that does not
// parse, is empty or is missing falls back to the peer, and so does any header when none is
// configured.
TEST(ClientAddress, TrustedHeaderOnlyFromLoopbackPeers) {
  const std::optional<std::string> trusted = "x-real-ip";
  const struct {
    const char* peer;
    std::optional<std::string> header;  // the request's x-real-ip
    std::optional<std::string> configured;
    const char* expected;
  } cases[] = {
      {"127.0.0.1", "203.0.113.7, 10.0.0.1", trusted, "203.0.113.7"},
      {"127.0.0.2", " 2001:DB8::7 ", trusted, "2001:db8::7"},
      {"::1", "203.0.113.7", trusted, "203.0.113.7"},
      {"192.0.2.1", "203.0.113.7", trusted, "192.0.2.1"},
      {"::ffff:127.0.0.1", "203.0.113.7", trusted, "::ffff:127.0.0.1"},
      {"127.0.0.1", "proxy", trusted, "127.0.0.1"},
      {"127.0.0.1", "203.0.113.7:8080", trusted, "127.0.0.1"},
      {"127.0.0.1", "", trusted, "127.0.0.1"},
      {"127.0.0.1", std::nullopt, trusted, "127.0.0.1"},
      {"127.0.0.1", "203.0.113.7", std::nullopt, "127.0.0.1"},
      {"::1", std::nullopt, std::nullopt, "::1"},
  };
  for (const auto& c : cases) {
    HttpRequest request = request_with({{"x-feruna-client-address", "6.6.6.6"}});
    if (c.header) request.headers["x-real-ip"] = *c.header;
    const std::optional<ClientIp> peer = ClientIp::parse(c.peer);
    const ClientAddressTrust trust{c.configured};
    EXPECT_EQ(client_address(peer, request, trust), c.expected) << c.peer;
    set_client_address(request, peer, trust);
    EXPECT_EQ(request.header("x-feruna-client-address"), c.expected) << c.peer;
  }
}

// Once proxies are listed, only those peers are trusted, and loopback loses its default trust.
TEST(ClientAddress, TrustedHeaderFromTheConfiguredProxiesOnly) {
  const ClientAddressTrust trust{"x-real-ip", TrustedProxies::parse("192.0.2.0/24").value()};
  const struct {
    const char* peer;
    const char* expected;
  } cases[] = {
      {"192.0.2.9", "203.0.113.7"},
      {"192.0.3.9", "192.0.3.9"},
      {"127.0.0.1", "127.0.0.1"},  // loopback is trusted only when listed
  };
  for (const auto& c : cases) {
    HttpRequest request = request_with({{"x-real-ip", "203.0.113.7"}});
    EXPECT_EQ(client_address(ClientIp::parse(c.peer), request, trust), c.expected) << c.peer;
  }
}

// With no known peer, there is no address, and the header the client sent is removed rather than
// kept.
TEST(ClientAddress, UnknownPeerRemovesTheClientsCopy) {
  HttpRequest request =
      request_with({{"x-feruna-client-address", "6.6.6.6"}, {"x-real-ip", "203.0.113.7"}});
  const ClientAddressTrust trust{"x-real-ip"};
  EXPECT_EQ(client_address(std::nullopt, request, trust), std::nullopt);
  set_client_address(request, std::nullopt, trust);
  EXPECT_EQ(request.header("x-feruna-client-address"), std::nullopt);
}

}  // namespace
}  // namespace feruna
