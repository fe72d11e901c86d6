/*
 * Checks how bearer_token reads the authorization header. An absent header is a success with no
 * token. The scheme must be exactly "Bearer" followed by one space. The token is trimmed, and
 * white space inside it is refused as malformed.
 */
#include "api/sync_auth.h"

#include <gtest/gtest.h>

namespace feruna {
namespace {

// The header is stored under the lowercase key. An empty optional leaves the header out, which
// differs from an empty value; "" is refused.
HttpRequest with_authorization(std::optional<std::string> value) {
  HttpRequest request;
  request.method = "GET";
  request.target = "/api/v1/me/decks";
  if (value) request.headers["authorization"] = *value;
  return request;
}

// A missing header is not an error; the result holds an empty optional.
TEST(BearerToken, AbsentHeaderGivesNoToken) {
  Result<std::optional<std::string>, HttpResponse> token = bearer_token(with_authorization({}));
  ASSERT_TRUE(token);
  EXPECT_FALSE(token.value());
}

// Spaces after the scheme are trimmed. The expected tokens show that the \x01 byte, \v and the
// two-byte sequences in the last cases stay inside the token, while the trailing sequence in the
// third case is trimmed.
TEST(BearerToken, AcceptedTokens) {
  const struct {
    const char* header;
    const char* token;
  } cases[] = {
      {"Bearer feruna_abc", "feruna_abc"},
      {"Bearer   padded", "padded"},
      {"Bearer tok\xc2\xa0", "tok"},
      {"Bearer a\x01"
       "b",
       "a\x01"
       "b"},
      {"Bearer \xc3\xbc\xc3\xa9", "\xc3\xbc\xc3\xa9"},
      {"Bearer a\vb", "a\vb"},
  };
  for (const auto& c : cases) {
    Result<std::optional<std::string>, HttpResponse> token =
        bearer_token(with_authorization(c.header));
    ASSERT_TRUE(token) << c.header;
    EXPECT_EQ(token.value(), std::optional<std::string>(c.token)) << c.header;
  }
}

// A lowercase or uppercase scheme, a missing space, or a tab after the scheme counts as the wrong
// scheme. A token that is empty after trimming is malformed, including one made only of the
// escaped sequence. So is a space, tab, form feed, CR or LF between token characters.
TEST(BearerToken, RefusedHeaders) {
  const HttpResponse wrong_scheme =
      text_response(ResponseStatus::Unauthorized, "sync authorization must use a bearer token");
  const HttpResponse malformed =
      text_response(ResponseStatus::Unauthorized, "sync bearer token is malformed");
  // The references point at the two locals above, which outlive the array.
  const struct {
    const char* header;
    const HttpResponse& expected;
  } cases[] = {
      {"", wrong_scheme},
      {"Bearer", wrong_scheme},
      {"bearer token", wrong_scheme},
      {"BEARER token", wrong_scheme},
      {"Basic dXNlcjpwYXNz", wrong_scheme},
      {"Bearer\ttoken", wrong_scheme},
      {"Bearer  ", malformed},
      {"Bearer \xe3\x80\x80", malformed},
      {"Bearer a b", malformed},
      {"Bearer a\tb", malformed},
      {"Bearer a\fb", malformed},
      {"Bearer a\rb", malformed},
      {"Bearer a\nb", malformed},
  };
  for (const auto& c : cases) {
    Result<std::optional<std::string>, HttpResponse> token =
        bearer_token(with_authorization(c.header));
    ASSERT_FALSE(token) << c.header;
    EXPECT_EQ(token.error(), c.expected) << c.header;
  }
}

}  // namespace
}  // namespace feruna
