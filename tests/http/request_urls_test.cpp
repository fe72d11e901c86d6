/*
 * Checks how headers set by a fronting proxy shape what the server derives from a request.
 * script_path puts x-feruna-script-name in front of a path only when it is a plain absolute
 * prefix. public_callback_url builds an absolute callback URL from host, scheme headers and
 * prefix. client_key_of reduces x-feruna-client-address to a client key, and read_form_body
 * accepts a body only for the form content type. Each request is a GET of "/" that carries just
 * the given headers, so each case differs only in its headers or body.
 */
#include "http/request_urls.h"

#include <gtest/gtest.h>

#include "http/form_body.h"
#include "support/http_requests.h"

namespace feruna {
namespace {

// Method and target are fixed, so the header map is the only input that varies between cases; it
// is moved into the request.
HttpRequest request_with_forwarding(std::map<std::string, std::string> headers) {
  return testing_support::make_request("GET", "/", std::move(headers));
}

TEST(ScriptPath, UsesOnlyASafeAbsolutePrefix) {
  // Each pair is an x-feruna-script-name value (nullopt: header absent) and the path expected for
  // "/privacy". Trailing slashes are trimmed, so "/a/b//" gives "/a/b/privacy". A prefix is
  // dropped and the bare path used when it has whitespace, a control byte, a "://", a leading "//"
  // or "/\", or no leading slash. An inner "//", an inner "\" and non-ASCII UTF-8 letters are
  // kept.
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
    // nullopt leaves the header out, while "" sends it present but empty; both must give the bare
    // path.
    if (prefix) headers["x-feruna-script-name"] = *prefix;
    EXPECT_EQ(script_path(request_with_forwarding(headers), "/privacy"), expected)
        << prefix.value_or("(none)");
  }
}

TEST(PublicCallbackUrl, SchemeFromTheForwardingHeaders) {
  struct Case {
    std::map<std::string, std::string> headers;
    std::string expected;
  };
  const std::string path = "/auth/fedi/callback";
  // Without x-forwarded-proto the scheme is https. Only its first comma-separated entry counts,
  // trimmed of spaces and matched exactly, so "HTTP" and "ftp" fall back to https.
  // x-feruna-request-scheme beats x-forwarded-proto when both are sent. A port in host and the
  // script prefix are carried into the URL.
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
    auto url = public_callback_url(request_with_forwarding(c.headers), path);
    // ASSERT ends the test before value() is read from a failed result.
    ASSERT_TRUE(url.ok()) << c.expected;
    EXPECT_EQ(url.value(), c.expected);
  }
}

TEST(PublicCallbackUrl, RefusesAMissingOrUnsafeHost) {
  // An absent or empty host, or one with a space, a scheme, a control byte or a non-ASCII space,
  // must give the same error rather than a URL.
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
    auto url = public_callback_url(request_with_forwarding(headers), "/auth/fedi/callback");
    ASSERT_FALSE(url.ok()) << host.value_or("(none)");
    EXPECT_EQ(url.error(), "sync server cannot determine its public host for OAuth callback");
  }
}

TEST(ClientKeyOf, HeaderOrUnknown) {
  // An absent header and an empty one both key the client as "unknown".
  EXPECT_EQ(client_key_of(request_with_forwarding({})), "unknown");
  EXPECT_EQ(client_key_of(request_with_forwarding({{"x-feruna-client-address", ""}})), "unknown");
}

// IPv4 clients are keyed by their address, IPv6 clients by their /64.
TEST(ClientKeyOf, Ipv6AddressesStandForTheirSlash64) {
  // Surrounding spaces are trimmed. A /64 key keeps the first four groups and ends them with
  // "::/64", so 2001:db8:1:2:3:4:5:6 gives 2001:db8:1:2::/64 and ::1 gives ::/64. Zero groups
  // among the first four stay written out, as in 2001:0:0:1::/64. IPv4-mapped addresses stay
  // whole, so two neighbours get separate keys.
  const std::pair<const char*, const char*> cases[] = {
      {"203.0.113.7", "203.0.113.7"},
      {" 203.0.113.8 ", "203.0.113.8"},
      {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},
      {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
      {"2001:db8:1:2:ffff:ffff:ffff:ffff", "2001:db8:1:2::/64"},
      {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
      {"2001:0:0:1::5", "2001:0:0:1::/64"},
      {"::1", "::/64"},
      {"::ffff:192.0.2.1", "::ffff:192.0.2.1"},
      {"::ffff:192.0.2.2", "::ffff:192.0.2.2"},
  };
  for (const auto& [address, key] : cases) {
    EXPECT_EQ(client_key_of(request_with_forwarding({{"x-feruna-client-address", address}})), key)
        << address;
  }
}

TEST(ReadFormBody, ContentTypes) {
  // A missing content-type counts as form encoding. The media type matches regardless of case and
  // ignores parameters after ";", while an empty header or any other type is refused.
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {std::nullopt, true},
      {"application/x-www-form-urlencoded", true},
      {"Application/X-WWW-Form-Urlencoded; charset=UTF-8", true},
      {"multipart/form-data; boundary=x", false},
      {"text/plain", false},
      {"", false},
  };
  for (const auto& [content_type, accepted] : cases) {
    HttpRequest request = request_with_forwarding({});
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
  // With no content-type the body is parsed, so the decoding error from the form parser comes back
  // through read_form_body unchanged.
  HttpRequest bad = request_with_forwarding({});
  bad.body = "a=%G0";
  EXPECT_EQ(read_form_body(bad).error(), "registration form contains invalid percent encoding");
}

}  // namespace
}  // namespace feruna
