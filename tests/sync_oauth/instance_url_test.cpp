#include "sync_oauth/instance_url.h"

#include <gtest/gtest.h>

namespace feruna {
namespace {

TEST(NormalizeInstanceUrl, CanonicalForms) {
  // Whitespace, including U+3000 and tabs, is trimmed, a missing scheme gets https, case is
  // folded, and port 443 and a bare / are dropped. Non-ASCII labels become xn-- form, empty user
  // information is accepted, and trailing dots are removed. In 0x08.8.2056 the first two parts are
  // 8 and 8, and 2056 = 0x0808 fills the last two bytes, giving 8.8.8.8.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  Mastodon.Example  ", "https://mastodon.example"},
      {"\u3000mastodon.example\t", "https://mastodon.example"},
      {"https://mastodon.example:443/", "https://mastodon.example"},
      {"https://mastodon.example:8443/", "https://mastodon.example:8443"},
      {"mastodon.example:8443", "https://mastodon.example:8443"},
      {"HTTPS://MASTODON.EXAMPLE/", "https://mastodon.example"},
      {"https://m\u00FCnchen.example", "https://xn--mnchen-3ya.example"},
      {"https://localhost.example", "https://localhost.example"},
      {"@mastodon.example", "https://mastodon.example"},
      {"https://:@mastodon.example", "https://mastodon.example"},
      {"https://8.8.8.8", "https://8.8.8.8"},
      {"https://0x08.8.2056", "https://8.8.8.8"},
      {"https://[2001:4860:4860::8888]:8443", "https://[2001:4860:4860::8888]:8443"},
      // A trailing dot names the same instance: one identity, one rate-limit key.
      {"https://mastodon.example.", "https://mastodon.example"},
      {"Mastodon.Example..:8443/", "https://mastodon.example:8443"},
      {"https://8.8.8.8.", "https://8.8.8.8"},
  };
  for (const auto& [input, expected] : cases) {
    const auto result = normalize_instance_url(input);
    ASSERT_TRUE(result.ok()) << input << ": " << result.error().message();
    EXPECT_EQ(result.value(), expected) << input;
    // Feeding the result back must give the same text, so stored URLs compare equal however often
    // they are normalised.
    EXPECT_EQ(normalize_instance_url(result.value()).value(), expected) << "idempotent: " << input;
  }
}

TEST(NormalizeInstanceUrl, RefusalsInCheckOrder) {
  const std::string private_ip =
      "instance host must not be a private, loopback, link-local, or reserved IP address";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "instance URL must be a single non-empty line"},
      {" \t ", "instance URL must be a single non-empty line"},
      {"mastodon.example\nother.example", "instance URL must be a single non-empty line"},
      {"https://", "empty host"},
      {"https://mastodon.example:99999", "invalid port number"},
      {"https://[::1", "invalid IPv6 address"},
      {"https://1.2.3.999", "invalid IPv4 address"},
      {"https://exa mple.com", "invalid domain character"},
      {"https://exa%25mple.com", "invalid domain character"},
      {"://mastodon.example", "relative URL without a base"},
      {"http://mastodon.example", "sync OAuth instances must use https"},
      {"ftp://mastodon.example", "sync OAuth instances must use https"},
      {"https://alice@mastodon.example", "instance URL must not contain user information"},
      {"https://:secret@mastodon.example", "instance URL must not contain user information"},
      {"https://alice@localhost/users", "instance URL must not contain user information"},
      // Without "://" the text gains "https://", so a scheme-like prefix reads as a user name.
      {"mailto:someone@mastodon.example", "instance URL must not contain user information"},
      {"https://.", "instance URL is missing a host"},
      {"https://localhost", "instance host must not be localhost"},
      {"LOCALHOST.", "instance host must not be localhost"},
      {"https://api.localhost:8443", "instance host must not be localhost"},
      {"https://127.0.0.1/?x", private_ip},
      {"2130706433", private_ip},
      {"0x7f.1", private_ip},
      {"[::1]", private_ip},
      {"[::ffff:10.0.0.1]", private_ip},
      {"192.0.0.9", private_ip},
      {"100.100.0.1", private_ip},
      {"https://mastodon.example/?", "instance URL must not contain a query string or fragment"},
      {"https://mastodon.example/#top", "instance URL must not contain a query string or fragment"},
      {"https://mastodon.example/users/alice", "instance URL must point at the instance root"},
      {"https://mastodon.example//", "instance URL must point at the instance root"},
  };
  for (const auto& [input, message] : cases) {
    const auto result = normalize_instance_url(input);
    ASSERT_FALSE(result.ok()) << input;
    EXPECT_EQ(result.error().kind(), OAuthError::Kind::InvalidInstanceUrl) << input;
    EXPECT_EQ(result.error().message(), "invalid federated instance URL: " + message) << input;
  }
}

TEST(CheckInstanceHost, LocalhostAndLiterals) {
  // A .localhost suffix and any run of trailing dots still count as localhost, while
  // localhost.example is an ordinary name. Literals are judged by address, including IPv4-mapped
  // and 64:ff9b:1: prefixed IPv6.
  EXPECT_TRUE(check_instance_host("mastodon.example").ok());
  EXPECT_TRUE(check_instance_host("localhost.example").ok());
  EXPECT_TRUE(check_instance_host("93.184.216.34").ok());
  EXPECT_TRUE(check_instance_host("[2606:2800:220:1::]").ok());
  EXPECT_FALSE(check_instance_host("LocalHost...").ok());
  EXPECT_FALSE(check_instance_host("a.b.localhost").ok());
  EXPECT_FALSE(check_instance_host("10.0.0.1").ok());
  EXPECT_FALSE(check_instance_host("[fe80::1]").ok());
  EXPECT_FALSE(check_instance_host("[::ffff:7f00:1]").ok());
  EXPECT_FALSE(check_instance_host("[64:ff9b:1:a00:1:0:808:808]").ok());
}

}  // namespace
}  // namespace feruna
