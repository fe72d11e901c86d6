/*
 * Checks the shape of login tokens, bearer tokens and token digests.
 */
#include "sync/model/auth_token.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace feruna {
namespace {

TEST(AuthToken, LoginTokenIsVersion4UuidWithoutHyphens) {
  // Twelve hex digits, a version nibble 4, three more, a variant nibble 8, 9, a or b, then
  // fifteen: 32 characters.
  const std::regex form("[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}");
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const std::string token = new_login_token().value();
    EXPECT_TRUE(std::regex_match(token, form)) << token;
    seen.insert(token);
  }
  EXPECT_EQ(seen.size(), 50u);
}

TEST(AuthToken, BearerTokenHasTwoIndependentGroups) {
  const std::string token = new_bearer_token().value();
  // 72 = "feruna_" (7) + 32 hex + "_" + 32 hex.
  ASSERT_EQ(token.size(), 72u);
  const std::regex form("feruna_([0-9a-f]{32})_([0-9a-f]{32})");
  std::smatch groups;
  ASSERT_TRUE(std::regex_match(token, groups, form)) << token;
  EXPECT_NE(groups[1].str(), groups[2].str());
}

TEST(AuthToken, DigestIsSha256Text) {
  EXPECT_EQ(token_digest("abc"),
            "sha256:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // 7 characters of "sha256:" plus 64 hex digits.
  EXPECT_EQ(token_digest("").size(), 71u);
}

}  // namespace
}  // namespace feruna
