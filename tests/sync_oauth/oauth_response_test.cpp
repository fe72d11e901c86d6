/*
 * Tests three response helpers: how response_summary reduces a body to one short readable line,
 * how required_string reads trimmed string members, and how parse_json_body accepts only one JSON
 * value with white space around it.
 */
#include "sync_oauth/oauth_response.h"

#include <gtest/gtest.h>

namespace feruna {
namespace {

TEST(ResponseSummary, BlanksTrimsAndCuts) {
  const std::string hundred_sixty_e_acute = [] {
    std::string text;
    for (int i = 0; i < 160; ++i) text += "\u00E9";
    return text;
  }();
  // A blank body, even one of only Unicode spaces, becomes a fixed phrase, and each control or
  // line-separator character becomes one space. The cut counts characters, not bytes, so 160
  // two-byte characters pass whole, while a 161st character adds an ellipsis.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "empty response body"},
      {" \t\r\n\u3000\u0085 ", "empty response body"},
      {"  <p>\x01oops\x7f\u0085end\u2028</p>  ", "<p> oops  end </p>"},
      {hundred_sixty_e_acute, hundred_sixty_e_acute},
      {hundred_sixty_e_acute + "x", hundred_sixty_e_acute + "..."},
      {std::string(500, 'z'), std::string(160, 'z') + "..."},
  };
  for (const auto& [body, summary] : cases) EXPECT_EQ(response_summary(body), summary) << body;
}

TEST(RequiredString, ReadsOnlyStringMembersOfObjects) {
  const auto body = nlohmann::json::parse(R"({"acct":" alice ","id":7,"none":null})");
  EXPECT_EQ(required_string(body, "acct").value(), "alice");
  // A number or null member counts as missing, the same as an absent key or a body that is not an
  // object.
  EXPECT_EQ(required_string(body, "id").error(), OAuthError::missing_field("id"));
  EXPECT_EQ(required_string(body, "none").error(), OAuthError::missing_field("none"));
  EXPECT_EQ(required_string(body, "absent").error(), OAuthError::missing_field("absent"));
  EXPECT_EQ(required_string(nlohmann::json::parse(R"(["acct"])"), "acct").error(),
            OAuthError::missing_field("acct"));
}

TEST(ParseJsonBody, AllowsSurroundingWhiteSpaceOnly) {
  EXPECT_TRUE(parse_json_body("token exchange", " \n{\"a\":1}\n ").ok());
  const auto trailing = parse_json_body("token exchange", "{} {}");
  ASSERT_FALSE(trailing.ok());
  EXPECT_EQ(trailing.error().kind(), OAuthError::Kind::InvalidJson);
  EXPECT_EQ(trailing.error().operation(), "token exchange");
}

}  // namespace
}  // namespace feruna
