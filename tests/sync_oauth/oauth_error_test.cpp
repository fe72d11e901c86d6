/*
 * Checks the user-facing text each OAuthError factory builds, including that an HTTP status error
 * trims the white space around the response body and that an invalid field error shows only the
 * wrapped input error's own text.
 */
#include "sync_oauth/oauth_error.h"

#include <gtest/gtest.h>

namespace feruna {
namespace {

TEST(OAuthError, DisplayTexts) {
  EXPECT_EQ(OAuthError::invalid_instance_url("empty host").message(),
            "invalid federated instance URL: empty host");
  EXPECT_EQ(OAuthError::request_failed("timed out").message(),
            "federated OAuth request failed: timed out");
  // The body's leading space and newline and its trailing newline are dropped before it is
  // appended after the status code.
  EXPECT_EQ(OAuthError::http_status("token exchange", 400, " \n{\"error\":\"invalid_grant\"}\n")
                .message(),
            "federated OAuth token exchange failed with HTTP 400: {\"error\":\"invalid_grant\"}");
  EXPECT_EQ(
      OAuthError::invalid_json("application registration", "syntax error", "empty response body")
          .message(),
      "federated OAuth application registration returned a response that was not valid "
      "JSON: syntax error. Response summary: empty response body");
  EXPECT_EQ(OAuthError::missing_field("access_token").message(),
            "federated OAuth response is missing access_token");
  EXPECT_EQ(OAuthError::invalid_field(SyncInputError::empty_field("authorization_code")).message(),
            "authorization_code must not be empty");
}

}  // namespace
}  // namespace feruna
