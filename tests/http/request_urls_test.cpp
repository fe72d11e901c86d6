#include "http/request_urls.h"

#include <gtest/gtest.h>

#include "http/form_body.h"
#include "support/http_requests.h"

namespace feruna {
namespace {

HttpRequest request_with(std::map<std::string, std::string> headers) {
  return testing_support::make_request("GET", "/", std::move(headers));
}

TEST(ScriptPath, UsesOnlyASafeAbsolutePrefix) {
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, "/privacy"},
      {"/sync/", "/sync/privacy"},
      {"/sync", "/sync/privacy"},
      {"/a/b//", "/a/b/privacy"},
      {"/", "/privacy"},
      {"", "/privacy"},
      {"sync", "/privacy"},
      {"/a b", "/privacy"},
      {"/a\tb", "/privacy"},
      {"/a\xC2\x85"
       "b",
       "/privacy"},  // NEL
      {"/a\xE2\x80\x83"
       "b",
       "/privacy"},  // em space
      {"/a\x7F", "/privacy"},
      {"https://proxy.example/sync", "/privacy"},
      {"/x://y", "/privacy"},
      // Scheme-relative in a browser: a link to another host.
      {"//evil.example", "/privacy"},
      {"//evil.example/sync/", "/privacy"},
      {"/\\evil.example", "/privacy"},
      {"/\\", "/privacy"},
      {"/sync//x", "/sync//x/privacy"},
      {"/sync\\x", "/sync\\x/privacy"},
      {"/caf\xC3\xA9", "/caf\xC3\xA9/privacy"},
  };
  for (const auto& [prefix, expected] : cases) {
    std::map<std::string, std::string> headers;
    if (prefix) headers["x-feruna-script-name"] = *prefix;
    EXPECT_EQ(script_path(request_with(headers), "/privacy"), expected)
        << prefix.value_or("(none)");
  }
}

TEST(PublicCallbackUrl, SchemeFromTheForwardingHeaders) {
  struct Case {
    std::map<std::string, std::string> headers;
    std::string expected;
  };
  const std::string path = "/auth/fedi/callback";
  const Case cases[] = {
      {{{"host", "sync.example"}}, "https://sync.example/auth/fedi/callback"},
      {{{"host", "sync.example"}, {"x-forwarded-proto", "http"}},
       "http://sync.example/auth/fedi/callback"},
      {{{"host", "sync.example"}, {"x-forwarded-proto", "http, https"}},
       "http://sync.example/auth/fedi/callback"},
      {{{"host", "sync.example"}, {"x-forwarded-proto", " http ,x"}},
       "http://sync.example/auth/fedi/callback"},
      {{{"host", "sync.example"}, {"x-forwarded-proto", "HTTP"}},
       "https://sync.example/auth/fedi/callback"},
      {{{"host", "sync.example"}, {"x-forwarded-proto", "ftp"}},
       "https://sync.example/auth/fedi/callback"},
      {{{"host", "sync.example"},
        {"x-feruna-request-scheme", "https"},
        {"x-forwarded-proto", "http"}},
       "https://sync.example/auth/fedi/callback"},
      {{{"host", "sync.example"}, {"x-feruna-request-scheme", "http"}},
       "http://sync.example/auth/fedi/callback"},
      {{{"host", "sync.example:8443"}, {"x-feruna-script-name", "/sync"}},
       "https://sync.example:8443/sync/auth/fedi/callback"},
  };
  for (const Case& c : cases) {
    auto url = public_callback_url(request_with(c.headers), path);
    ASSERT_TRUE(url.ok()) << c.expected;
    EXPECT_EQ(url.value(), c.expected);
  }
}

TEST(PublicCallbackUrl, RefusesAMissingOrUnsafeHost) {
  const std::optional<std::string> hosts[] = {std::nullopt,
                                              "",
                                              "sync example",
                                              "https://sync.example",
                                              "sync.example\x01",
                                              "sync.\xC2\xA0"
                                              "example"};
  for (const auto& host : hosts) {
    std::map<std::string, std::string> headers;
    if (host) headers["host"] = *host;
    auto url = public_callback_url(request_with(headers), "/auth/fedi/callback");
    ASSERT_FALSE(url.ok()) << host.value_or("(none)");
    EXPECT_EQ(url.error(), "sync server cannot determine its public host for OAuth callback");
  }
}

TEST(ClientKeyOf, HeaderOrUnknown) {
  EXPECT_EQ(client_key_of(request_with({})), "unknown");
  EXPECT_EQ(client_key_of(request_with({{"x-feruna-client-address", ""}})), "unknown");
  EXPECT_EQ(client_key_of(request_with({{"x-feruna-client-address", "203.0.113.7"}})),
            "203.0.113.7");
}

TEST(ReadFormBody, ContentTypes) {
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {std::nullopt, true},
      {"application/x-www-form-urlencoded", true},
      {"Application/X-WWW-Form-Urlencoded; charset=UTF-8", true},
      {"multipart/form-data; boundary=x", false},
      {"text/plain", false},
      {"", false},
  };
  for (const auto& [content_type, accepted] : cases) {
    HttpRequest request = request_with({});
    if (content_type) request.headers["content-type"] = *content_type;
    request.body = "a=1";
    auto form = read_form_body(request);
    EXPECT_EQ(form.ok(), accepted) << content_type.value_or("(none)");
    if (accepted) {
      EXPECT_EQ(form.value(), (FormFields{{"a", "1"}}));
    } else {
      EXPECT_EQ(form.error(), "registration form used an unsupported content type");
    }
  }
  HttpRequest bad = request_with({});
  bad.body = "a=%G0";
  EXPECT_EQ(read_form_body(bad).error(), "registration form contains invalid percent encoding");
}

}  // namespace
}  // namespace feruna
