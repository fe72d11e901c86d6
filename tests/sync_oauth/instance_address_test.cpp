#include "sync_oauth/instance_address.h"

#include <gtest/gtest.h>

#include "sync_oauth/owner_identity.h"

namespace feruna {
namespace {

TEST(ParseInstanceOrAccount, AcceptedForms) {
  const std::string url = "https://mastodon.example";
  const std::string alice = "acct:alice@mastodon.example";
  const std::vector<std::tuple<std::string, std::string, std::optional<std::string>>> cases = {
      {"mastodon.example", url, std::nullopt},
      {"https://mastodon.example", url, std::nullopt},
      {" https://mastodon.example:8443/ ", url + ":8443", std::nullopt},
      {"alice@mastodon.example", url, alice},
      {"@alice@mastodon.example", url, alice},
      {"acct:alice@mastodon.example", url, alice},
      {"acct: alice @ mastodon.example ", url, alice},
      {"ALICE@MASTODON.EXAMPLE:8443", url + ":8443", "acct:ALICE@mastodon.example"},
      {"Alice@mastodon.example", url, "acct:Alice@mastodon.example"},
      {"@mastodon.example", url, std::nullopt},
      {"https://alice@mastodon.example", "", std::nullopt},
  };
  for (const auto& [input, instance_url, identity] : cases) {
    const auto result = parse_instance_or_account(input);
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
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"https://mastodon.example:8443", "alice", "acct:alice@mastodon.example"},
      {"https://mastodon.example", "@@Alice", "acct:Alice@mastodon.example"},
      {"https://mastodon.example", "bob@other.example", "acct:bob@other.example"},
      {"https://mastodon.example", "  bob@Other.Example ", "acct:bob@Other.Example"},
      {"https://[2001:db9::1]", "carol", "acct:carol@[2001:db9::1]"},
  };
  for (const auto& [instance_url, account, identity] : cases) {
    const auto result = owner_identity_for(instance_url, account);
    ASSERT_TRUE(result.ok()) << account << ": " << result.error().message();
    EXPECT_EQ(result.value(), identity);
  }
}

TEST(OwnerIdentityFor, Refusals) {
  EXPECT_EQ(owner_identity_for("https://mastodon.example", "  ").error(),
            OAuthError::invalid_field(SyncInputError::empty_field("acct")));
  EXPECT_EQ(owner_identity_for("https://mastodon.example", "a\nb").error().message(),
            "acct must fit on one line");
  EXPECT_EQ(owner_identity_for("http://mastodon.example", "alice").error().message(),
            "invalid federated instance URL: sync OAuth instances must use https");
}

}  // namespace
}  // namespace feruna
