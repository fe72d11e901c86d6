/*
 * Tests ip_address_from_socket, which turns a sockaddr of a given family and length into an
 * IpAddress, and append_percent_encoded with the Unreserved set. The expected values show IPv4
 * held as one 32-bit number and IPv6 as eight 16-bit groups, both in host order after inet_pton.
 */
#include "net/socket_ip_address.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <string>

#include "net/url_percent_encode.h"

namespace feruna {
namespace {

TEST(SocketIpAddress, ReadsBothFamiliesAndRefusesShortOrForeignAddresses) {
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  ASSERT_EQ(inet_pton(AF_INET, "10.1.2.3", &v4.sin_addr), 1);
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  ASSERT_EQ(inet_pton(AF_INET6, "2001:db8::1:0:1", &v6.sin6_addr), 1);

  EXPECT_EQ(ip_address_from_socket(AF_INET, &v4, sizeof v4), IpAddress(Ipv4Address{0x0A010203}));
  EXPECT_EQ(ip_address_from_socket(AF_INET6, &v6, sizeof v6),
            IpAddress(Ipv6Address{{0x2001, 0x0db8, 0, 0, 0, 1, 0, 1}}));
  // A buffer one byte short, AF_INET6 with only a sockaddr_in's length, and the AF_UNIX family
  // each give nullopt.
  EXPECT_EQ(ip_address_from_socket(AF_INET, &v4, sizeof v4 - 1), std::nullopt);
  EXPECT_EQ(ip_address_from_socket(AF_INET6, &v6, sizeof(sockaddr_in)), std::nullopt);
  EXPECT_EQ(ip_address_from_socket(AF_UNIX, &v6, sizeof v6), std::nullopt);
}

TEST(PercentEncodeUnreserved, KeepsOnlyLettersDigitsAndDashDotUnderscoreTilde) {
  const struct {
    std::string text, encoded;
  } cases[] = {
      {"AZaz09-._~", "AZaz09-._~"},
      {"a b+c/d?e=f&g", "a%20b%2Bc%2Fd%3Fe%3Df%26g"},
      {"!*'();:@$,[]#%", "%21%2A%27%28%29%3B%3A%40%24%2C%5B%5D%23%25"},
      {"\xc3\xa9\x7f", "%C3%A9%7F"},
  };
  // Every byte outside letters, digits and "-._~", including DEL and bytes from 0x80 up, becomes
  // "%" and two upper-case hex digits, appended to out.
  for (const auto& c : cases) {
    std::string out;
    append_percent_encoded(out, c.text, PercentEncodeSet::Unreserved);
    EXPECT_EQ(out, c.encoded) << c.text;
  }
}

}  // namespace
}  // namespace feruna
