/*
 * Checks two parsers of sign-in input. parse_instance_or_account splits instance-or-account text
 * into a normalised instance URL and, when a user name is present, an acct: identity.
 * owner_identity_for forms the identity an instance vouched for, and accepts a host in the account
 * only when it names that instance itself. Refusals reuse the instance URL error texts, and a
 * foreign host yields a ForeignAccount error that quotes the account.
 */
#include "sync_oauth/instance_address.h"

#include <gtest/gtest.h>

#include "sync_oauth/owner_identity.h"

namespace feruna {
namespace {

TEST(ParseInstanceOrAccount, AcceptedForms) {
  const std::string url = "https://mastodon.example";
  const std::string alice = "acct:alice@mastodon.example";
  // Host and scheme are lowercased and a 443 port dropped, but the user name keeps its case.
  // Spaces around acct:, the name and the @ are trimmed. A non-default port appears in both the
  // URL and the identity, and a leading @ with no name gives no identity.
  const std::vector<std::tuple<std::string, std::string, std::optional<std::string>>> cases = {
      {"mastodon.example", url, std::nullopt},
      {"https://mastodon.example", url, std::nullopt},
      {" https://mastodon.example:8443/ ", url + ":8443", std::nullopt},
      {"alice@mastodon.example", url, alice},
      {"@alice@mastodon.example", url, alice},
      {"acct:alice@mastodon.example", url, alice},
      {"acct: alice @ mastodon.example ", url, alice},
      {"ALICE@MASTODON.EXAMPLE:8443", url + ":8443", "acct:ALICE@mastodon.example:8443"},
      {"alice@mastodon.example:443", url, alice},
      {"Alice@mastodon.example", url, "acct:Alice@mastodon.example"},
      {"@mastodon.example", url, std::nullopt},
      {"https://alice@mastodon.example", "", std::nullopt},
  };
  for (const auto& [input, instance_url, identity] : cases) {
    const auto result = parse_instance_or_account(input);
    // An empty expected URL marks the single refusal case, whose text comes from the URL check on
    // user information.
    if (instance_url.empty()) {
      EXPECT_EQ(result.error().message(),
                "invalid federated instance URL: instance URL must not contain user information");
      continue;
    }
    ASSERT_TRUE(result.ok()) << input << ": " << result.error().message();
    EXPECT_EQ(result.value(), (InstanceAddress{instance_url, identity})) << input;
  }
}

TEST(ParseInstanceOrAccount, FallsBackToTheWholeTextOrFails) {
  // Each text is an instance URL refusal: an empty host after @, an empty line, a localhost host,
  // or a host part that is itself a URL.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"alice@", "invalid federated instance URL: empty host"},
      {"@", "invalid federated instance URL: empty host"},
      {"acct:@", "invalid federated instance URL: empty host"},
      {"", "invalid federated instance URL: instance URL must be a single non-empty line"},
      {"alice@localhost", "invalid federated instance URL: instance host must not be localhost"},
      {"alice@http://mastodon.example",
       "invalid federated instance URL: relative URL without a base"},
  };
  for (const auto& [input, message] : cases) {
    const auto result = parse_instance_or_account(input);
    ASSERT_FALSE(result.ok()) << input;
    EXPECT_EQ(result.error().message(), message) << input;
  }
}

TEST(OwnerIdentityFor, FormsIdentities) {
  // Leading @ signs are stripped. The host is taken from the instance URL with its trailing dot
  // and a 443 port removed. A host named in the account matches after case folding, trailing-dot
  // removal, conversion of a non-ASCII name to its xn-- form and IPv6 compression, and the result
  // is written with the instance's own host text.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      // Another port is another instance, so the port is part of the identity.
      {"https://mastodon.example:8443", "alice", "acct:alice@mastodon.example:8443"},
      {"https://mastodon.example:443", "alice", "acct:alice@mastodon.example"},
      {"https://mastodon.example", "@@Alice", "acct:Alice@mastodon.example"},
      {"https://mastodon.example.", "alice", "acct:alice@mastodon.example"},
      // A name with a host is the instance's own account, written with the instance's host.
      {"https://mastodon.example", "bob@mastodon.example", "acct:bob@mastodon.example"},
      {"https://mastodon.example:8443", "  Bob@MASTODON.Example.:8443 ",
       "acct:Bob@mastodon.example:8443"},
      {"https://mastodon.example.", "@bob@mastodon.example", "acct:bob@mastodon.example"},
      {"https://xn--bcher-kva.example",
       "bob@B\xC3\xBC"
       "cher.example",
       "acct:bob@xn--bcher-kva.example"},
      {"https://[2001:db9::1]", "carol", "acct:carol@[2001:db9::1]"},
      {"https://[2001:db9::1]", "carol@[2001:db9:0:0::1]", "acct:carol@[2001:db9::1]"},
      {"https://[2001:db9::1]:8443", "carol@[2001:db9::1]:8443", "acct:carol@[2001:db9::1]:8443"},
      {"https://203.0.114.7", "dan@203.0.114.7", "acct:dan@203.0.114.7"},
  };
  for (const auto& [instance_url, account, identity] : cases) {
    const auto result = owner_identity_for(instance_url, account);
    ASSERT_TRUE(result.ok()) << account << ": " << result.error().message();
    EXPECT_EQ(result.value(), identity);
  }
}

TEST(OwnerIdentityFor, Refusals) {
  // Blank text is refused as an empty acct field wrapped in an invalid-field error.
  EXPECT_EQ(owner_identity_for("https://mastodon.example", "  ").error(),
            OAuthError::invalid_field(SyncInputError::empty_field("acct")));
  EXPECT_EQ(owner_identity_for("https://mastodon.example", "a\nb").error().message(),
            "acct must fit on one line");
  EXPECT_EQ(owner_identity_for("http://mastodon.example", "alice").error().message(),
            "invalid federated instance URL: sync OAuth instances must use https");
}

// An instance vouches only for accounts on its own host; any other host is a takeover attempt.
TEST(OwnerIdentityFor, RefusesAccountsOfOtherHosts) {
  // Covered look-alikes include suffix and prefix tricks on the host, a second @, a path, an empty
  // or dot-only host, and other IPv6 and IPv4 literals. Port text must match exactly, so a leading
  // zero, an empty port, a doubled port, a missing colon after the bracket or an unclosed bracket
  // is refused.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://evil.example", "victim@good.example"},
      {"https://evil.example", "@victim@good.example"},
      {"https://evil.example:8443", "victim@evil.example.good.example"},
      {"https://good.example.evil.example", "victim@good.example"},
      {"https://evil.example", "victim@evil.example@good.example"},
      {"https://evil.example", "victim@evil.example:443"},
      {"https://evil.example", "victim@"},
      {"https://evil.example", "victim@."},
      {"https://evil.example", "victim@evil.example/x"},
      {"https://[2001:db9::1]", "victim@[2001:db9::2]"},
      {"https://203.0.114.7", "victim@203.0.114.8"},
      // The same host on another port: exactly the instance's port, or none for 443.
      {"https://good.example:8443", "victim@good.example"},
      {"https://good.example:8443", "victim@good.example:443"},
      {"https://good.example:8443", "victim@good.example:8444"},
      {"https://good.example:8443", "victim@good.example:08443"},
      {"https://good.example:8443", "victim@good.example:"},
      {"https://good.example:8443", "victim@good.example:8443:8443"},
      {"https://good.example", "victim@good.example:8443"},
      {"https://[2001:db9::1]:8443", "victim@[2001:db9::1]"},
      {"https://[2001:db9::1]:8443", "victim@[2001:db9::1]8443"},
      {"https://[2001:db9::1]:8443", "victim@[2001:db9::1:8443"},
  };
  for (const auto& [instance_url, account] : cases) {
    const auto result = owner_identity_for(instance_url, account);
    ASSERT_FALSE(result.ok()) << account << " at " << instance_url << ": " << result.value();
    EXPECT_EQ(result.error().kind(), OAuthError::Kind::ForeignAccount);
    // starts_with('@') converts to 0 or 1, so only one leading @ is dropped from the quoted
    // account.
    const std::string_view name = std::string_view(account).substr(account.starts_with('@'));
    EXPECT_EQ(result.error().message(),
              "federated OAuth credential verification returned an account of another "
              "instance: " +
                  std::string(name));
  }
}

}  // namespace
}  // namespace feruna
