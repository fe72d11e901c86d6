/*
 * Tests the browser nonce helpers. A fresh nonce is 64 lower-case hex characters kept together
 * with its token digest. presented_nonce_digest reads the login cookie only under the name that
 * fits the request's public scheme and returns the digest of its value, never the raw nonce.
 * browser_nonce_cookie builds the Set-Cookie value: a __Host- cookie on Path=/ by default, or a
 * plain-named cookie whose path follows the script-name prefix when the request says it came over
 * http.
 */
#include "web/browser_nonce.h"

#include <gtest/gtest.h>

#include "support/http_requests.h"
#include "sync/model/auth_token.h"

namespace feruna {
namespace {

using testing_support::make_request;

// Two separate calls must give different nonces. The stored digest must equal token_digest of the
// value, so that a digest computed later from a presented cookie can match it.
TEST(BrowserNonce, FreshNoncesAndTheirDigests) {
  const BrowserNonce first = new_browser_nonce().value();
  const BrowserNonce second = new_browser_nonce().value();
  EXPECT_EQ(first.value.size(), 64u);
  EXPECT_EQ(first.value.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(first.value, second.value);
  EXPECT_EQ(first.digest, token_digest(first.value));
}

TEST(BrowserNonce, TheCookieIsReadUnderTheNameOfThePublicScheme) {
  struct Case {
    std::map<std::string, std::string> headers;
    std::optional<std::string> nonce;
  };
  // The first matching name wins, and spaces around the name and the value are trimmed, so the
  // second case gives n1, not n2. A name with extra characters in front of it, or a name without
  // '=', does not match. An empty value counts as absent. The plain name is read only when
  // x-forwarded-proto says http, and under http the __Host- name is ignored.
  const Case cases[] = {
      {{{"cookie", "a=b; __Host-feruna-sync-login=n1; c=d"}}, "n1"},
      {{{"cookie", "__Host-feruna-sync-login = n1 ;__Host-feruna-sync-login=n2"}}, "n1"},
      {{{"cookie", "x__Host-feruna-sync-login=n1; __Host-feruna-sync-login"}}, std::nullopt},
      {{{"cookie", "__Host-feruna-sync-login=; other=n1"}}, std::nullopt},
      {{{"cookie", "feruna-sync-login=n1"}}, std::nullopt},
      {{{"cookie", "feruna-sync-login=n1"}, {"x-forwarded-proto", "http"}}, "n1"},
      {{{"cookie", "__Host-feruna-sync-login=n1"}, {"x-forwarded-proto", "http"}}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const Case& c : cases) {
    // Cases with a nonce are compared against its digest, so the test checks what the server would
    // store and compare, not the nonce itself.
    const auto presented = presented_nonce_digest(make_request("GET", "/", c.headers));
    const std::string described = c.headers.empty() ? "no cookie" : c.headers.at("cookie");
    if (!c.nonce) {
      EXPECT_EQ(presented, std::nullopt) << described;
    } else {
      EXPECT_EQ(presented, token_digest(*c.nonce)) << described;
    }
  }
}

// Only the path under http follows the prefix; a prefix that would end the attribute early
// leaves the cookie on the whole host.
TEST(BrowserNonce, CookiePathUnderHttp) {
  // Each pair is a script-name prefix and the Path it should give. An empty prefix gives
  // /auth/fedi, and '/sync/' gives /sync/auth/fedi without a doubled slash. A prefix containing
  // ';' falls back to Path=/ rather than injecting attributes.
  const std::pair<std::string, std::string> cases[] = {
      {"", "/auth/fedi"},
      {"/sync/", "/sync/auth/fedi"},
      {"/a;Domain=example.org", "/"},
  };
  for (const auto& [prefix, path] : cases) {
    std::map<std::string, std::string> headers = {{"x-feruna-request-scheme", "http"}};
    // An empty prefix means the request carries no x-feruna-script-name header at all.
    if (!prefix.empty()) headers["x-feruna-script-name"] = prefix;
    EXPECT_EQ(browser_nonce_cookie(make_request("POST", "/", headers), "n1"),
              "feruna-sync-login=n1; Path=" + path + "; Max-Age=900; HttpOnly; SameSite=Lax")
        << prefix;
  }
  // Without the http scheme header the script-name prefix is ignored, and the cookie keeps the
  // __Host- name, Secure and Path=/.
  EXPECT_EQ(
      browser_nonce_cookie(make_request("POST", "/", {{"x-feruna-script-name", "/sync"}}), "n1"),
      "__Host-feruna-sync-login=n1; Path=/; Max-Age=900; Secure; HttpOnly; SameSite=Lax");
}

}  // namespace
}  // namespace feruna
