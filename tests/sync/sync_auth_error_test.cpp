/*
 * Checks SyncAuthError's texts: each factory gives a fixed message or prefixes its detail, a
 * rate-limited error also keeps its bare detail, and require_auth_line trims the value or wraps a
 * multi-line input error as Kind::Input.
 */
#include "sync/model/sync_auth_error.h"

#include <gtest/gtest.h>

namespace feruna {
namespace {

TEST(SyncAuthError, FixedTexts) {
  struct Case {
    SyncAuthError error;
    const char* text;
  };
  // An input error shows the inner message with no prefix, while token-generation and rate-limit
  // errors put their own prefix before the detail.
  const Case cases[] = {
      {SyncAuthError::input(SyncInputError::empty_field("login_token")),
       "login_token must not be empty"},
      {SyncAuthError::token_generation("could not read operating-system randomness: boom"),
       "could not create sync auth token: could not read operating-system randomness: boom"},
      {SyncAuthError::bearer_token_whitespace(),
       "sync auth bearer token must not contain whitespace"},
      {SyncAuthError::rate_limited("too many login starts for this client; try again later"),
       "sync OAuth login is temporarily limited: too many login starts for this client; try "
       "again later"},
      {SyncAuthError::privacy_acceptance_missing(),
       "sync privacy notice must be accepted before login can complete"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.message(), c.text);
}

TEST(SyncAuthError, RateLimitKeepsBareMessageForTheAnswerBody) {
  const auto error = SyncAuthError::rate_limited("too many pending logins");
  EXPECT_EQ(error.kind(), SyncAuthError::Kind::RateLimited);
  // detail() returns the text without the "temporarily limited" prefix that message() adds.
  EXPECT_EQ(error.detail(), "too many pending logins");
}

TEST(RequireAuthLine, WrapsTheInputError) {
  // The surrounding spaces are trimmed from the returned value.
  EXPECT_EQ(require_auth_line("client_key", " 10.0.0.1 ").value(), "10.0.0.1");
  const auto error = require_auth_line("client_key", "a\nb").error();
  EXPECT_EQ(error.kind(), SyncAuthError::Kind::Input);
  EXPECT_EQ(error.input_error(), SyncInputError::multi_line_field("client_key"));
  EXPECT_EQ(error.message(), "client_key must fit on one line");
}

}  // namespace
}  // namespace feruna
