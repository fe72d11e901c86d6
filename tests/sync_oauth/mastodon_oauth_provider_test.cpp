// The Mastodon provider against a fake instance on 127.0.0.1, reached through an injected
// resolver that maps a made-up host name there, with a CA generated for the run.

#include "sync_oauth/mastodon_oauth_provider.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/fake_instance.h"
#include "support/private_hosts_entry.h"
#include "sync_oauth/instance_url.h"

namespace feruna {
namespace {

using nlohmann::json;

// The fixture resolves this host name to the test instance, and the instance's certificate is
// valid for this name under the run's CA.
constexpr const char* kHost = testing_support::kFakeInstanceHost;
// Its query string shows how the redirect is percent-encoded in the registration body and in the
// authorize URL.
const std::string kRedirect = "https://sync.example/auth/callback?flow=login";

class MastodonOAuthProviderTest : public testing_support::FakeInstanceSuite {
 protected:
  // Maps the test host names to the fake instance; nothing else resolves.
  static InstanceResolver loopback_resolver() {
    // Returns the host with the instance's port and 127.0.0.1. other.test also resolves so that a
    // certificate-name mismatch can be tested, while any other host fails as a request error.
    return [](std::string_view url) -> Result<ResolvedInstance, OAuthError> {
      auto host = instance_url_host(url);
      if (!host) return make_err(host.error());
      if (host.value() != kHost && host.value() != "other.test") {
        return make_err(OAuthError::request_failed("could not resolve " + host.value()));
      }
      return ResolvedInstance{host.value(), instance_->port(), {Ipv4Address{0x7F000001}}};
    };
  }

  static MastodonOAuthProvider provider(
      std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    // Each call builds a fresh provider that uses the CA file generated for the run.
    return MastodonOAuthProvider({loopback_resolver(), instance_->ca_file(), timeout});
  }

  static std::string instance_url(const char* host = kHost) {
    return "https://" + std::string(host) + ":" + std::to_string(instance_->port());
  }

  // Holds what finish needs from start. Its redirect_uri differs from kRedirect, and the token
  // request body echoes it.
  static PendingLogin pending_login() {
    PendingLogin login;
    login.instance_url = instance_url();
    login.client_id = "cid";
    login.client_secret = "sec";
    login.redirect_uri = "https://sync.example/cb";
    return login;
  }

  // Reduces the instance's request log to "METHOD path" lines for order checks.
  static std::vector<std::string> request_lines() {
    std::vector<std::string> lines;
    for (const json& request : instance_->requests()) {
      lines.push_back(request["method"].get<std::string>() + " " +
                      request["path"].get<std::string>());
    }
    return lines;
  }
};

// Builds a route reply for the test instance; some routes use keys such as unsized and hang
// instead of a body.
json answer(int status, const std::string& body, json headers = json::object()) {
  return {{"status", status}, {"body", body}, {"headers", headers}};
}

TEST_F(MastodonOAuthProviderTest, DescribesItself) {
  EXPECT_EQ(provider().describe(), "MastodonOAuthProvider");
}

TEST_F(MastodonOAuthProviderTest, StartRegistersAnApplicationAndBuildsTheAuthorizationUrl) {
  instance_->set_routes({{"POST /api/v1/apps",
                          answer(200, R"({"id":"7","client_id":"cid 1","client_secret":"s3c"})")}});
  // Leading and trailing spaces, upper case, a missing scheme and a trailing / are all normalised,
  // so the returned instance URL is the plain https form.
  const auto started =
      provider().start("  MASTODON.test:" + std::to_string(instance_->port()) + "/ ", kRedirect);
  ASSERT_TRUE(started.ok()) << started.error().message();
  // The authorize URL is form-encoded: the space in the client id becomes +, and the redirect's :
  // / ? = become %3A %2F %3F %3D.
  EXPECT_EQ(started.value(),
            (OAuthStart{instance_url(), "cid 1", "s3c",
                        instance_url() +
                            "/oauth/authorize?client_id=cid+1&redirect_uri=https%3A%2F%2Fsync."
                            "example%2Fauth%2Fcallback%3Fflow%3Dlogin&response_type=code&scope="
                            "read%3Aaccounts"}));
  const auto requests = instance_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["method"], "POST");
  EXPECT_EQ(requests[0]["path"], "/api/v1/apps");
  EXPECT_EQ(requests[0]["body"],
            "client_name=Feruna+Sync&redirect_uris=https%3A%2F%2Fsync.example%2Fauth%2Fcallback%"
            "3Fflow%3Dlogin&scopes=read%3Aaccounts&website=https%3A%2F%2Fferuna.app");
  EXPECT_EQ(requests[0]["headers"]["content-type"], "application/x-www-form-urlencoded");
  EXPECT_EQ(requests[0]["headers"]["user-agent"], "Feruna/0.1.11-rc.1");
  // The Host header carries the lowercase name and the non-default port.
  EXPECT_EQ(requests[0]["headers"]["host"], "mastodon.test:" + std::to_string(instance_->port()));
}

TEST_F(MastodonOAuthProviderTest, StartReportsBadRegistrationAnswers) {
  const std::string label = "federated OAuth application registration ";
  const std::string not_json = label + "returned a response that was not valid JSON: ";
  const std::string long_body = "<" + std::string(499, 'a');
  struct Case {
    json route;
    std::string prefix;
    std::string suffix;
  };
  // Error bodies are trimmed and quoted, and a non-string client_id counts as missing. Blank or
  // multi-line credentials are refused by the field checks. Unparsable JSON, including a number
  // out of range, puts the parser's text between the prefix and a summary cut to 160 characters
  // plus "...", or "empty response body" for whitespace. The unsized route of 1536 × 1024 bytes
  // exceeds the 1048576-byte cap and fails as a request error, not a parse error.
  const std::vector<Case> cases = {
      {answer(422, "\n<html><body>Validation failed</body></html>\n"),
       label + "failed with HTTP 422: <html><body>Validation failed</body></html>", ""},
      {answer(500, ""), label + "failed with HTTP 500: ", ""},
      {answer(200, "{}"), "federated OAuth response is missing client_id", ""},
      {answer(200, "[]"), "federated OAuth response is missing client_id", ""},
      {answer(200, R"({"client_id":42,"client_secret":"s"})"),
       "federated OAuth response is missing client_id", ""},
      {answer(200, R"({"client_id":"a","client_secret":null})"),
       "federated OAuth response is missing client_secret", ""},
      {answer(200, R"({"client_id":"a","client_secret":"   "})"), "client_secret must not be empty",
       ""},
      {answer(200, "{\"client_id\":\"a\\nb\",\"client_secret\":\"s\"}"),
       "client_id must fit on one line", ""},
      {answer(200, long_body), not_json, ". Response summary: " + long_body.substr(0, 160) + "..."},
      {answer(200, " \r\n\t "), not_json, ". Response summary: empty response body"},
      {answer(200, "{\"client_id\":1e999999}"), not_json,
       ". Response summary: {\"client_id\":1e999999}"},
      {json{{"status", 200}, {"unsized", 1536 * 1024}},
       "federated OAuth request failed: response body exceeds 1048576 bytes", ""},
  };
  for (const Case& c : cases) {
    instance_->set_routes({{"POST /api/v1/apps", c.route}});
    const auto started = provider().start(instance_url(), kRedirect);
    ASSERT_FALSE(started.ok()) << c.prefix;
    const std::string message = started.error().message();
    // An empty suffix marks an exact message. Otherwise the parser text in the middle varies, so
    // only the ends and a non-empty middle are checked.
    if (c.suffix.empty()) {
      EXPECT_EQ(message, c.prefix);
    } else {
      EXPECT_TRUE(message.starts_with(c.prefix) && message.ends_with(c.suffix)) << message;
      EXPECT_GT(message.size(), c.prefix.size() + c.suffix.size()) << "parser error text missing";
    }
  }
}

TEST_F(MastodonOAuthProviderTest, RedirectsAreReportedNotFollowed) {
  const std::string elsewhere = instance_url() + "/elsewhere";
  instance_->set_routes(
      {{"POST /api/v1/apps", answer(302, "moved", {{"Location", elsewhere}})},
       {"POST /elsewhere", answer(200, R"({"client_id":"a","client_secret":"b"})")},
       {"GET /elsewhere", answer(200, "")}});
  const auto started = provider().start(instance_url(), kRedirect);
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().message(),
            "federated OAuth application registration failed with HTTP 302: moved");
  // Only the first request is logged, so neither a POST nor a GET to the Location target was sent.
  EXPECT_EQ(request_lines(), std::vector<std::string>{"POST /api/v1/apps"});
}

// Proxy settings in the environment are ignored: a loopback listener standing in as the
// proxy is never contacted, and the instance is reached directly.
TEST_F(MastodonOAuthProviderTest, ProxyEnvironmentIsIgnored) {
  // A non-blocking listener makes accept return an error at once when no client has connected.
  const int proxy = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  ASSERT_GE(proxy, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(proxy, reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(listen(proxy, 4), 0);
  // Port 0 in the zeroed address lets the kernel choose a port, and getsockname reads the chosen
  // port back.
  ASSERT_EQ(getsockname(proxy, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string proxy_url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  const char* variables[] = {"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"};
  // NO_PROXY is cleared so that an exclusion cannot be the reason the proxy goes unused.
  unsetenv("NO_PROXY");
  unsetenv("no_proxy");
  instance_->set_routes(
      {{"POST /api/v1/apps", answer(200, R"({"client_id":"a","client_secret":"b"})")}});
  for (const char* variable : variables) {
    // Each variable is set alone and removed right after its attempt, so one variable is tested at
    // a time.
    setenv(variable, proxy_url.c_str(), 1);
    const auto started = provider().start(instance_url(), kRedirect);
    unsetenv(variable);
    EXPECT_TRUE(started.ok()) << variable << ": " << started.error().message();
    EXPECT_LT(accept(proxy, nullptr, nullptr), 0) << variable << " reached the proxy";
  }
  // One registration per variable, four in all, every one of which reached the instance directly.
  EXPECT_EQ(request_lines().size(), 4u);
  close(proxy);
}

// An instance reached over IPv6: the resolved address is pinned in the form libcurl reads.
TEST(MastodonOAuthProviderIpv6, LoginOverIpv6Loopback) {
  // A separate instance listens on ::1 instead of the fixture's IPv4 one, and the resolver below
  // points the test host there.
  testing_support::FakeInstance instance(kHost, /*ipv6=*/true);
  ASSERT_TRUE(instance.ok()) << "fake instance did not start on ::1";
  const uint16_t port = instance.port();
  const InstanceResolver resolver =
      [port](std::string_view url) -> Result<ResolvedInstance, OAuthError> {
    auto host = instance_url_host(url);
    if (!host) return make_err(host.error());
    return ResolvedInstance{host.value(), port, {Ipv6Address{{0, 0, 0, 0, 0, 0, 0, 1}}}};
  };
  const MastodonOAuthProvider provider({resolver, instance.ca_file(), std::chrono::seconds(30)});
  instance.set_routes(
      {{"POST /api/v1/apps", answer(200, R"({"client_id":"cid","client_secret":"sec"})")},
       {"POST /oauth/token", answer(200, R"({"access_token":"tok"})")},
       {"GET /api/v1/accounts/verify_credentials", answer(200, R"({"acct":"ada"})")},
       {"POST /oauth/revoke", answer(200, "")}});
  const std::string url = "https://" + std::string(kHost) + ":" + std::to_string(port);
  const auto started = provider.start(url, kRedirect);
  ASSERT_TRUE(started.ok()) << started.error().message();
  PendingLogin login;
  login.instance_url = started.value().instance_url;
  login.client_id = started.value().client_id;
  login.client_secret = started.value().client_secret;
  login.redirect_uri = kRedirect;
  const auto identity = provider.finish(login, "code");
  ASSERT_TRUE(identity.ok()) << identity.error().message();
  // The instance is not on 443, so the identity carries the port. The four requests are
  // registration, token, verification and revocation.
  EXPECT_EQ(identity.value(), "acct:ada@mastodon.test:" + std::to_string(port));
  EXPECT_EQ(instance.requests().size(), 4u);
}

// An IPv6-literal instance needs no pinning entry (libcurl could not read one); the socket
// guard still allows only the approved address, so nothing leaves this machine here.
TEST(MastodonOAuthProviderIpv6, LiteralHostIsUsableAndStillGuarded) {
  const InstanceResolver loopback_only =
      [](std::string_view url) -> Result<ResolvedInstance, OAuthError> {
    auto host = instance_url_host(url);
    if (!host) return make_err(host.error());
    return ResolvedInstance{host.value(), 443, {Ipv6Address{{0, 0, 0, 0, 0, 0, 0, 1}}}};
  };
  // The empty CA file means system roots, and the resolver approves only ::1 on 443, not the
  // literal's own address.
  const MastodonOAuthProvider provider({loopback_only, "", std::chrono::seconds(5)});
  const auto started = provider.start("https://[2606:4700::1111]", kRedirect);
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().kind(), OAuthError::Kind::RequestFailed);
  // The start must fail as a request error, yet the message must not name CURLOPT_RESOLVE, which
  // shows that no resolve entry was built for the literal.
  EXPECT_EQ(started.error().message().find("CURLOPT_RESOLVE"), std::string::npos)
      << started.error().message();
}

TEST_F(MastodonOAuthProviderTest, StartRefusesBadInputBeforeContact) {
  EXPECT_EQ(provider().start("http://mastodon.test", kRedirect).error().message(),
            "invalid federated instance URL: sync OAuth instances must use https");
  EXPECT_EQ(provider().start(instance_url(), " \t ").error().message(),
            "redirect_uri must not be empty");
  EXPECT_EQ(provider().start(instance_url(), "https://a\nb").error().message(),
            "redirect_uri must fit on one line");
  // Each refusal above happens before any request reaches the instance.
  EXPECT_TRUE(instance_->requests().empty());
}

TEST_F(MastodonOAuthProviderTest, FinishExchangesVerifiesAndRevokes) {
  instance_->set_routes(
      {{"POST /oauth/token", answer(200, R"({"access_token":"tok-123"})")},
       {"GET /api/v1/accounts/verify_credentials", answer(200, R"({"acct":"Alice"})")},
       {"POST /oauth/revoke", answer(200, "not json")}});
  // Spaces around the code are trimmed before it is sent, as the token body below shows.
  const auto identity = provider().finish(pending_login(), " code-xyz ");
  ASSERT_TRUE(identity.ok()) << identity.error().message();
  // The instance is not on 443, so its port belongs to the identity.
  const std::string port = std::to_string(instance_->port());
  EXPECT_EQ(identity.value(), "acct:Alice@mastodon.test:" + port);
  const auto requests = instance_->requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0]["path"], "/oauth/token");
  EXPECT_EQ(requests[0]["body"],
            "grant_type=authorization_code&client_id=cid&client_secret=sec&redirect_uri=https%3A%"
            "2F%2Fsync.example%2Fcb&scope=read%3Aaccounts&code=code-xyz");
  EXPECT_EQ(requests[1]["method"], "GET");
  EXPECT_EQ(requests[1]["path"], "/api/v1/accounts/verify_credentials");
  EXPECT_EQ(requests[1]["headers"]["authorization"], "Bearer tok-123");
  // The revoke reply body is "not json", yet the login succeeds, so that body is not parsed.
  EXPECT_EQ(requests[2]["path"], "/oauth/revoke");
  EXPECT_EQ(requests[2]["body"], "client_id=cid&client_secret=sec&token=tok-123");

  // A host in the acct, written in another case with a trailing dot and the instance's port, still
  // maps to the instance's own spelling.
  instance_->set_routes({{"POST /oauth/token", answer(200, R"({"access_token":"tok-123"})")},
                         {"GET /api/v1/accounts/verify_credentials",
                          answer(200, json{{"acct", "bob@Mastodon.Test.:" + port}}.dump())},
                         {"POST /oauth/revoke", answer(200, "")}});
  EXPECT_EQ(provider().finish(pending_login(), "c").value(), "acct:bob@mastodon.test:" + port);
}

// The instance may only vouch for its own accounts, and the instance on 443 of its host is
// another instance; the token is still revoked.
TEST_F(MastodonOAuthProviderTest, FinishRefusesAnAccountOfAnotherInstance) {
  // mastodon.test with no port and with :443 are refused because this instance listens on another
  // port, and :1 is simply a different port.
  for (const std::string acct : {"victim@good.example", "victim@mastodon.test",
                                 "victim@mastodon.test:443", "victim@mastodon.test:1"}) {
    // The log is cleared so that each pass counts only its own three requests.
    instance_->clear_log();
    instance_->set_routes(
        {{"POST /oauth/token", answer(200, R"({"access_token":"tok-123"})")},
         {"GET /api/v1/accounts/verify_credentials", answer(200, json{{"acct", acct}}.dump())},
         {"POST /oauth/revoke", answer(200, "")}});
    const auto identity = provider().finish(pending_login(), "c");
    ASSERT_FALSE(identity.ok()) << identity.value();
    EXPECT_EQ(identity.error().message(),
              "federated OAuth credential verification returned an account of another "
              "instance: " +
                  acct);
    const auto requests = instance_->requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[2]["path"], "/oauth/revoke");
  }
}

TEST_F(MastodonOAuthProviderTest, FinishErrorPrecedence) {
  const json token = answer(200, R"({"access_token":"tok-123"})");
  const json verified = answer(200, R"({"acct":"alice"})");
  const std::string verification_401 =
      "federated OAuth credential verification failed with HTTP 401: {\"error\":\"denied\"}";
  const std::string spaced = "acct must not contain white space or control characters";
  struct Case {
    json token, verify, revoke;
    std::string message;
    size_t requests;
  };
  // A verification failure wins over a revocation failure, and a revocation failure fails an
  // otherwise good login. A bad acct (missing, empty, or containing NUL, tab, space, escape or
  // no-break space) is refused after revoking. A token failure stops at one request, so nothing is
  // verified or revoked.
  const std::vector<Case> cases = {
      {token, answer(401, R"({"error":"denied"})"), answer(200, ""), verification_401, 3},
      {token, answer(401, R"({"error":"denied"})"), answer(500, "boom"), verification_401, 3},
      {token, verified, answer(500, " boom "),
       "federated OAuth token revocation failed with HTTP 500: boom", 3},
      {token, answer(200, R"({"id":"1"})"), answer(200, ""),
       "federated OAuth response is missing acct", 3},
      {token, answer(200, R"({"acct":""})"), answer(200, ""), "acct must not be empty", 3},
      {token, answer(200, R"({"acct":"ada\u0000@evil.test"})"), answer(200, ""), spaced, 3},
      {token, answer(200, R"({"acct":"ada\tx"})"), answer(200, ""), spaced, 3},
      {token, answer(200, R"({"acct":"ada x"})"), answer(200, ""), spaced, 3},
      {token, answer(200, R"({"acct":"ada\u001b[2J"})"), answer(200, ""), spaced, 3},
      {token, answer(200, R"({"acct":"ada\u00a0x"})"), answer(200, ""), spaced, 3},
      {answer(400, R"({"error":"invalid_grant"})"), verified, answer(200, ""),
       "federated OAuth token exchange failed with HTTP 400: {\"error\":\"invalid_grant\"}", 1},
      {answer(200, "{}"), verified, answer(200, ""),
       "federated OAuth response is missing access_token", 1},
      {answer(200, R"({"access_token":" "})"), verified, answer(200, ""),
       "access_token must not be empty", 1},
  };
  for (const Case& c : cases) {
    instance_->clear_log();
    instance_->set_routes({{"POST /oauth/token", c.token},
                           {"GET /api/v1/accounts/verify_credentials", c.verify},
                           {"POST /oauth/revoke", c.revoke}});
    const auto identity = provider().finish(pending_login(), "code");
    ASSERT_FALSE(identity.ok()) << c.message;
    EXPECT_EQ(identity.error().message(), c.message);
    // No message may contain the access token.
    EXPECT_EQ(identity.error().message().find("tok-123"), std::string::npos);
    EXPECT_EQ(instance_->requests().size(), c.requests) << c.message;
  }
}

TEST_F(MastodonOAuthProviderTest, FinishRefusesBadInputBeforeContact) {
  EXPECT_EQ(provider().finish(pending_login(), "   ").error().message(),
            "authorization_code must not be empty");
  PendingLogin plain_http = pending_login();
  plain_http.instance_url = "http://mastodon.test";
  EXPECT_EQ(provider().finish(plain_http, "code").error().message(),
            "invalid federated instance URL: sync OAuth instances must use https");
  EXPECT_TRUE(instance_->requests().empty());
}

TEST_F(MastodonOAuthProviderTest, FinishResolvesTheInstanceAgain) {
  // Counts resolver calls so that the second one, made by finish, can refuse with a private
  // address.
  int resolutions = 0;
  const std::string refusal =
      "instance host resolved to a private, loopback, link-local, or reserved IP address: "
      "10.1.2.3";
  const InstanceResolver changing =
      [&](std::string_view url) -> Result<ResolvedInstance, OAuthError> {
    // The refusal text lacks the prefix, but the expected finish message has it, so the
    // invalid_instance_url error supplies it.
    if (++resolutions > 1) return make_err(OAuthError::invalid_instance_url(refusal));
    return loopback_resolver()(url);
  };
  instance_->set_routes(
      {{"POST /api/v1/apps", answer(200, R"({"client_id":"a","client_secret":"b"})")},
       {"POST /oauth/token", answer(200, R"({"access_token":"tok-123"})")}});
  const MastodonOAuthProvider changing_provider(
      {changing, instance_->ca_file(), std::chrono::seconds(30)});
  ASSERT_TRUE(changing_provider.start(instance_url(), kRedirect).ok());
  EXPECT_EQ(changing_provider.finish(pending_login(), "code").error().message(),
            "invalid federated instance URL: " + refusal);
  EXPECT_EQ(resolutions, 2);
  // Only registration reached the instance, so no token exchange was sent after the second
  // resolution failed.
  EXPECT_EQ(request_lines(), std::vector<std::string>{"POST /api/v1/apps"});
}

TEST_F(MastodonOAuthProviderTest, CertificatesAreVerified) {
  instance_->set_routes(
      {{"POST /api/v1/apps", answer(200, R"({"client_id":"a","client_secret":"b"})")}});
  // With an empty CA file the run's generated CA is not trusted, so the connection fails.
  const MastodonOAuthProvider system_roots({loopback_resolver(), "", std::chrono::seconds(30)});
  const auto untrusted = system_roots.start(instance_url(), kRedirect);
  ASSERT_FALSE(untrusted.ok());
  EXPECT_EQ(untrusted.error().kind(), OAuthError::Kind::RequestFailed);
  // other.test reaches the same instance, but the certificate is not valid for that name.
  const auto wrong_name = provider().start(instance_url("other.test"), kRedirect);
  ASSERT_FALSE(wrong_name.ok());
  EXPECT_EQ(wrong_name.error().kind(), OAuthError::Kind::RequestFailed);
  // Both failures happen before any HTTP request is logged.
  EXPECT_TRUE(instance_->requests().empty());
}

TEST_F(MastodonOAuthProviderTest, SilentInstanceTimesOut) {
  // The hang route never answers, so the 300 ms timeout ends the request.
  instance_->set_routes({{"POST /api/v1/apps", json{{"hang", true}}}});
  const auto started = provider(std::chrono::milliseconds(300)).start(instance_url(), kRedirect);
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().kind(), OAuthError::Kind::RequestFailed);
  EXPECT_TRUE(started.error().message().starts_with("federated OAuth request failed: "));
}

// The production resolver refuses a name of a loopback or private address before anything
// connects: a listener on that address sees no connection.
TEST(MastodonOAuthProviderProduction, RefusesPrivateAddressesBeforeConnecting) {
  // Skips when /etc/hosts has no suitable name or the address is IPv6, because the listener below
  // is IPv4 only.
  const auto entry = testing_support::private_hosts_entry();
  if (!entry || entry->address.find(':') != std::string::npos) {
    GTEST_SKIP() << "no non-localhost name of a private IPv4 address in /etc/hosts";
  }
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  inet_pton(AF_INET, entry->address.c_str(), &address.sin_addr);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  // The listener's chosen port goes into the URL, so any connection to the private address would
  // land on this listener.
  const std::string url = "https://" + entry->name + ":" + std::to_string(ntohs(address.sin_port));

  // A default-constructed provider uses its own resolver instead of an injected one.
  const MastodonOAuthProvider production;
  const auto started = production.start(url, kRedirect);
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().message(),
            "invalid federated instance URL: instance host resolved to a private, loopback, "
            "link-local, or reserved IP address: " +
                entry->address);
  PendingLogin login;
  login.instance_url = url;
  // finish also resolves and refuses before contact, even with only instance_url set.
  EXPECT_EQ(production.finish(login, "code").error().kind(), OAuthError::Kind::InvalidInstanceUrl);
  // No pending connection after both calls proves that nothing connected.
  EXPECT_LT(accept(listener, nullptr, nullptr), 0);
  close(listener);
}

}  // namespace
}  // namespace feruna
