// The browser flows over real sockets: the accept loop on a loopback port, the Mastodon
// provider reaching fake HTTPS instances on loopback through its resolver option and CAs
// made for this run. The test plays the device and the browser. A second fake instance
// answers on another port of the same address under the same name, as another instance
// on the same host would.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zip.h>

#include <atomic>
#include <cctype>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <thread>

#include "net/form_urlencoded.h"
#include "net/url.h"
#include "server/accept_loop.h"
#include "server/listener.h"
#include "support/curl_client.h"
#include "support/fake_instance.h"
#include "support/privacy_configs.h"
#include "sync/bundle_fixture.h"
#include "sync/memory/memory_store.h"
#include "sync/model/auth_token.h"
#include "sync/model/sync_bundle.h"
#include "sync_oauth/instance_url.h"
#include "sync_oauth/mastodon_oauth_provider.h"
#include "web/account_page_session.h"

namespace feruna {
namespace {

using nlohmann::json;
using testing_support::CurlAnswer;
using testing_support::CurlRequest;
using testing_support::FakeInstance;
using testing_support::perform;

// Both fake instances answer under this one name, and the resolver below maps only this name to
// loopback.
constexpr const char* kHost = testing_support::kFakeInstanceHost;

// Adds a second fake instance on another port and a merged CA bundle to the single-instance suite.
// Each test starts its own server on an ephemeral port and plays both the device (no cookie) and
// the browser (cookie_ carried between calls).
class LoginEndToEnd : public testing_support::FakeInstanceSuite {
 protected:
  // The second instance and the bundle live for the whole suite. They are made after the base
  // setup because the loop below reads instance_.
  static void SetUpTestSuite() {
    FakeInstanceSuite::SetUpTestSuite();
    other_ = new FakeInstance(kHost);
    ca_bundle_dir_ = new testing_support::TempDir();
    // One trust store for both instances, as the system's would be.
    std::ofstream bundle(ca_bundle_dir_->path() / "bundle.pem");
    // Concatenating the PEM files lets one ca_file path verify either instance, for the server's
    // provider and for the test's own curl calls.
    for (const FakeInstance* instance : {instance_, other_}) {
      bundle << std::ifstream(instance->ca_file()).rdbuf();
    }
  }
  // Tears down in reverse order of setup and nulls the pointers, so nothing points at freed
  // objects afterwards.
  static void TearDownTestSuite() {
    delete other_;
    other_ = nullptr;
    delete ca_bundle_dir_;
    ca_bundle_dir_ = nullptr;
    FakeInstanceSuite::TearDownTestSuite();
  }

  // Returns early after a fatal base failure. Otherwise it resets both instances: the first
  // answers as ada, and the second has no routes and an empty request log until a test gives it
  // some.
  void SetUp() override {
    FakeInstanceSuite::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(other_->ok()) << "second fake instance did not start";
    set_account("ada");
    other_->set_routes(json::object());
    other_->clear_log();
  }

  static std::string ca_bundle() { return (ca_bundle_dir_->path() / "bundle.pem").string(); }

  // Installs the routes of the OAuth exchange on an instance, each answering 200. Only the acct
  // returned by verify_credentials varies, which is how tests play another user or an account of a
  // foreign host.
  static void set_account(const std::string& acct, FakeInstance* instance = instance_) {
    const auto answer = [](const json& body) {
      return json{{"status", 200}, {"body", body.dump()}};
    };
    // The registration test expects the instance's log to begin with app registration and end with
    // the revoke, five requests in all.
    instance->set_routes({
        {"POST /api/v1/apps", answer({{"client_id", "cid"}, {"client_secret", "secret"}})},
        {"GET /oauth/authorize", {{"status", 200}, {"body", "authorise"}}},
        {"POST /oauth/token", answer({{"access_token", "instance-token"}})},
        {"GET /api/v1/accounts/verify_credentials", answer({{"acct", acct}})},
        {"POST /oauth/revoke", answer(json::object())},
    });
  }

  // Starts a server with its own memory store; it serves until the test program ends.
  void start_server(PrivacyNoticeConfig privacy = testing_support::complete_public_config(),
                    UnixClock clock = unix_seconds_now) {
    // Takes the host from the URL entered in the form. Only kHost resolves, to loopback on the
    // URL's port (443 when none is given), so the second instance is reached through its own port
    // and any other host fails as unresolvable.
    MastodonOAuthOptions options;
    options.resolver = [](std::string_view url) -> Result<ResolvedInstance, OAuthError> {
      auto host = instance_url_host(url);
      if (!host) return make_err(host.error());
      if (host.value() != kHost) {
        return make_err(OAuthError::request_failed("could not resolve " + host.value()));
      }
      return ResolvedInstance{
          host.value(), parse_url(url).value().port.value_or(443), {Ipv4Address{0x7F000001}}};
    };
    options.ca_file = ca_bundle();
    // Each server gets its own memory store and clock, so tests share no accounts, and a test can
    // move the clock forward.
    auto state = std::make_shared<SyncState>(std::make_unique<MemorySyncStore>(std::move(clock)),
                                             SyncLimits{}, std::move(privacy),
                                             std::make_shared<MastodonOAuthProvider>(options));
    // Port 0 lets the kernel pick a free port, and getsockname reads it back for server_url.
    auto listener = bind_listener("127.0.0.1:0");
    ASSERT_TRUE(listener.ok()) << listener.error();
    sockaddr_in address{};
    socklen_t length = sizeof(address);
    ASSERT_EQ(getsockname(listener->get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    port_ = ntohs(address.sin_port);
    // Kept reachable for the rest of the run: the accept loop never returns.
    static auto* listeners = new std::vector<std::unique_ptr<UniqueFd>>();
    // The listener moves into a heap vector that is never freed, so the pointer given to the
    // detached thread stays valid after this test's fixture is destroyed.
    listeners->push_back(std::make_unique<UniqueFd>(std::move(listener).value()));
    const UniqueFd* serving = listeners->back().get();
    // The thread holds its own copy of the state pointer, which keeps the store and provider alive
    // while it serves; it is never joined.
    std::thread([serving, state] {
      accept_loop(*serving, -1, state, std::make_shared<RequestPermits>(16), ClientAddressTrust{});
    }).detach();
  }

  // A fake instance's host and port as a form value.
  static std::string instance_address(const FakeInstance* instance = instance_) {
    // The ':' between host and port is written as %3A because this value goes into a form body.
    return std::string(kHost) + "%3A" + std::to_string(instance->port());
  }

  // The identity of an account at a fake instance: its port is part of it.
  static std::string identity(const std::string& name, const FakeInstance* instance = instance_) {
    // The identity has the form acct:name@host:port, so the same name at the other instance's port
    // is a different identity.
    return "acct:" + name + "@" + kHost + ":" + std::to_string(instance->port());
  }

  std::string server_url(const std::string& path) const {
    // Plain http to loopback; browse additionally tells the server which scheme was used through a
    // header.
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  // The browser always says which scheme it used, as a TLS-terminating proxy would, and
  // sends back the cookie it was last given.
  CurlAnswer browse(const std::string& method, const std::string& path,
                    const std::string& form = "", std::vector<std::string> headers = {}) {
    CurlRequest request;
    request.method = method;
    request.url = server_url(path);
    request.headers = std::move(headers);
    // Under this header the server uses the plain cookie name with a prefixed path, as the nonce
    // tests show; without it the __Host- name would be used.
    request.headers.push_back("X-Feruna-Request-Scheme: http");
    if (!cookie_.empty()) request.headers.push_back("Cookie: " + cookie_);
    if (method == "POST") {
      request.headers.push_back("Content-Type: application/x-www-form-urlencoded");
      request.body = form;
    }
    CurlAnswer answer = perform(request);
    // Only name=value is kept. Each new Set-Cookie replaces the previous one, so the jar holds one
    // cookie at a time, and the account page cookie later replaces the nonce cookie.
    if (auto set = answer.headers.find("set-cookie"); set != answer.headers.end()) {
      cookie_ = set->second.substr(0, set->second.find(';'));
    }
    return answer;
  }

  // The device sends no cookie and no scheme header, so device calls never carry browser state.
  CurlAnswer device(const std::string& path, std::vector<std::string> headers = {}) const {
    CurlRequest request;
    request.method = "POST";
    request.url = server_url(path);
    request.headers = std::move(headers);
    return perform(request);
  }

  // Follows a 303 to the instance's authorisation page and returns the state it carried.
  static std::string visit_instance(const CurlAnswer& redirect) {
    EXPECT_EQ(redirect.status, 303) << redirect.body;
    CurlRequest request;
    // A missing location leaves the URL empty, so the test fails on the checks below instead of
    // throwing from at().
    request.url = redirect.headers.count("location") ? redirect.headers.at("location") : "";
    request.ca_file = ca_bundle();
    const auto target = parse_url(request.url);
    const uint16_t port = target.ok() ? target.value().port.value_or(443) : 0;
    request.resolve = std::string(kHost) + ":" + std::to_string(port) + ":127.0.0.1";
    const CurlAnswer page = perform(request);
    EXPECT_EQ(page.status, 200) << page.error;
    const size_t query = request.url.find('?');
    // The state is read from the authorisation URL's query, not from the page; an empty string
    // means none was found.
    auto state = query_parameter(request.url.substr(query + 1), "state");
    return state.ok() && state->has_value() ? **state : "";
  }

  // Device start, browser form and instance visit; returns the login token (the state). The
  // form names the account ada at the fake instance unless `entered` says otherwise.
  std::string sign_in(const std::string& start, const std::string& form_extra,
                      std::string entered = "") {
    // The default form value is ada@host:port, percent-encoded.
    if (entered.empty()) entered = "ada%40" + instance_address();
    // The device start answers 201 with a login token and a relative authorization_url that the
    // browser opens.
    const CurlAnswer started = device("/api/v1/auth/fedi/" + start);
    EXPECT_EQ(started.status, 201) << started.body;
    const json body = json::parse(started.body);
    const std::string page_path = body["authorization_url"];
    const CurlAnswer page = browse("GET", page_path);
    EXPECT_EQ(page.status, 200);
    const std::string token = body["login_token"];
    // The form page must carry the device's token as a hidden value, which ties the browser's form
    // and the device's poll to one login.
    EXPECT_NE(page.body.find("value=\"" + token + "\""), std::string::npos);
    // The post goes to the page's path without its query. The answer sets the nonce cookie in
    // cookie_, and the instance must receive the login token as state.
    const CurlAnswer redirect =
        browse("POST", page_path.substr(0, page_path.find('?')),
               "login_token=" + token + "&fedi_instance=" + entered + form_extra);
    EXPECT_EQ(visit_instance(redirect), token);
    return token;
  }

  // Signs a new account in (ada at the given instance) and returns its bearer token.
  std::string register_device(const FakeInstance* instance = instance_) {
    // A full registration: sign-in, the callback with the nonce cookie, and the device's poll for
    // the bearer token. An empty string on failure lets the caller's later checks fail instead of
    // throwing.
    const std::string login =
        sign_in("browser-start", "&privacy_acceptance=yes", "ada%40" + instance_address(instance));
    EXPECT_EQ(browse("GET", "/auth/fedi/callback?state=" + login + "&code=the-code").status, 200);
    const CurlAnswer session = poll(login);
    EXPECT_EQ(session.status, 201) << session.body;
    return session.status == 201 ? json::parse(session.body)["access_token"].get<std::string>()
                                 : "";
  }

  // A bearer-authenticated API call with no scheme header or cookie.
  CurlAnswer sync_call(const std::string& method, const std::string& path,
                       const std::string& bearer, std::vector<std::string> headers = {},
                       const std::string& body = "") const {
    CurlRequest request;
    request.method = method;
    request.url = server_url(path);
    request.headers = std::move(headers);
    request.headers.push_back("Authorization: Bearer " + bearer);
    request.body = body;
    return perform(request);
  }

  // Declares the hash and length of deck_zip_ in headers ahead of the body itself.
  CurlAnswer upload_deck(const std::string& bearer, const std::string& deck) const {
    return sync_call(
        "POST", "/api/v1/decks/" + deck + "/upload", bearer,
        {"X-Feruna-Visibility: public", "X-Feruna-Content-Hash: " + bundle_hash(deck_zip_),
         "X-Feruna-Content-Length: " + std::to_string(deck_zip_.size()),
         "Content-Type: application/octet-stream"},
        deck_zip_);
  }

  // The poll answers 202 while nothing is ready and 201 with the session, as the tests below show.
  CurlAnswer poll(const std::string& token) const {
    return device("/api/v1/auth/fedi/poll", {"X-Feruna-Login-Token: " + token});
  }

  // Starts the deletion flow for `account` (form-encoded) and returns the callback's answer.
  CurlAnswer delete_account(const std::string& account) {
    // Posts the deletion form and follows the instance redirect. A deletion state is 32 characters
    // long.
    const CurlAnswer redirect = browse("POST", "/auth/fedi/delete",
                                       "fedi_account=" + account + "&deletion_confirmation=yes");
    const std::string state = visit_instance(redirect);
    EXPECT_EQ(state.size(), 32u);
    return browse("GET", "/auth/fedi/delete/callback?state=" + state + "&code=the-code");
  }

  static std::string deck_zip_;
  static inline FakeInstance* other_ = nullptr;
  static inline testing_support::TempDir* ca_bundle_dir_ = nullptr;
  // The server's port for the current test, set by start_server.
  uint16_t port_ = 0;
  // Empty until the first Set-Cookie; tests clear it to act as another browser.
  std::string cookie_;  // "name=value"
};

// A single-entry deck bundle. Its size and hash appear in the upload headers and on the account
// page.
std::string LoginEndToEnd::deck_zip_ =
    feruna::testing::make_zip(std::vector<feruna::testing::FixtureEntry>{
        {"Words.feruna-deck", "deck_version=2\ntitle=Words\n:::\nto eat\n---\ncomer\n"}});
// A fixed deck UUID, reused across accounts to test UUID retirement.
constexpr const char* kDeck = "4f9a2c1e-8b7d-4e3a-9c5b-1d2e3f4a5b6c";

TEST_F(LoginEndToEnd, RegistrationHandsTheDeviceABearerTokenOnce) {
  start_server();
  const std::string token = sign_in("browser-start", "&privacy_acceptance=yes");
  // Before the callback, the device's poll is still waiting (202).
  EXPECT_EQ(poll(token).status, 202);
  const std::string callback = "/auth/fedi/callback?state=" + token + "&code=the-code";
  const CurlAnswer done = browse("GET", callback);
  EXPECT_EQ(done.status, 200) << done.body;
  EXPECT_NE(done.body.find("Feruna Sync Login Complete"), std::string::npos);

  // The instance saw the callback URL the browser can reach, and its token was revoked.
  const std::vector<json> requests = instance_->requests();
  // The first request registers the app with its redirect URI, and the last revokes the instance's
  // token.
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_NE(requests[0]["body"].get<std::string>().find("redirect_uris=http%3A%2F%2F127.0.0.1%3A" +
                                                        std::to_string(port_) +
                                                        "%2Fauth%2Ffedi%2Fcallback"),
            std::string::npos);
  EXPECT_EQ(requests[4]["path"], "/oauth/revoke");

  const CurlAnswer first = poll(token);
  ASSERT_EQ(first.status, 201) << first.body;
  const json session = json::parse(first.body);
  EXPECT_EQ(session["owner_identity"], identity("ada"));
  EXPECT_EQ(session["access_token"].get<std::string>().size(), 72u);
  // A second poll gets 202 instead of the session again, so the bearer token is handed out only
  // once.
  EXPECT_EQ(poll(token).status, 202);

  // Reloading the callback page finds the login already used up.
  const CurlAnswer reload = browse("GET", callback);
  EXPECT_EQ(reload.status, 400);
  EXPECT_NE(reload.body.find("sync login token was not found or has already been used"),
            std::string::npos);

  // The handed-over token syncs.
  const std::string bearer = session["access_token"];
  const CurlAnswer uploaded = upload_deck(bearer, kDeck);
  ASSERT_EQ(uploaded.status, 201) << uploaded.body;
  // The first upload of a deck gets revision 1.
  EXPECT_EQ(uploaded.body,
            "{\"revision\":\"1\",\"bundle_hash\":\"" + bundle_hash(deck_zip_) + "\"}");
  const CurlAnswer mine = sync_call("GET", "/api/v1/me/decks", bearer);
  ASSERT_EQ(mine.status, 200);
  const json listed = json::parse(mine.body);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["deck_uuid"], kDeck);
  EXPECT_EQ(listed[0]["owner_identity"], identity("ada"));
}

// The instance sends whoever follows its link to the callback; only the browser that
// posted the form, and so holds the nonce cookie, finishes the login there.
TEST_F(LoginEndToEnd, OnlyTheBrowserThatPostedTheFormFinishesTheLogin) {
  start_server();
  const std::string token = sign_in("browser-start", "&privacy_acceptance=yes");
  const size_t contacts = instance_->requests().size();
  const std::string callback = "/auth/fedi/callback?state=" + token + "&code=the-code";
  const std::string own_cookie = cookie_;
  // With cookie_ cleared, browse plays another browser that the instance sent to the same callback
  // URL.
  cookie_.clear();
  const CurlAnswer elsewhere = browse("GET", callback);
  EXPECT_EQ(elsewhere.status, 400);
  EXPECT_NE(elsewhere.body.find("sync login token was not found or has already been used"),
            std::string::npos);
  // The refused callback never contacted the instance, and the device's login is still waiting.
  EXPECT_EQ(instance_->requests().size(), contacts);
  EXPECT_EQ(poll(token).status, 202);

  // Restoring the cookie finishes the same login, showing that the refusal used nothing up.
  cookie_ = own_cookie;
  EXPECT_EQ(browse("GET", callback).status, 200);
  EXPECT_EQ(poll(token).status, 201);
}

TEST_F(LoginEndToEnd, SecondDeviceOnlyForAnExistingAccount) {
  start_server();
  // Device authorisation before any account exists is refused at the callback with 403, and the
  // login stays waiting.
  const std::string early = sign_in("device-browser-start", "");
  const CurlAnswer refused =
      browse("GET", "/auth/fedi/authorize/callback?state=" + early + "&code=the-code");
  EXPECT_EQ(refused.status, 403);
  EXPECT_NE(refused.body.find("no Feruna sync account exists"), std::string::npos);
  EXPECT_EQ(poll(early).status, 202);

  const std::string first = sign_in("browser-start", "&privacy_acceptance=yes");
  ASSERT_EQ(browse("GET", "/auth/fedi/callback?state=" + first + "&code=the-code").status, 200);
  ASSERT_EQ(poll(first).status, 201);

  // Once ada has registered, the same device flow succeeds and the poll hands over a session for
  // ada.
  const std::string second = sign_in("device-browser-start", "");
  const CurlAnswer done =
      browse("GET", "/auth/fedi/authorize/callback?state=" + second + "&code=the-code");
  EXPECT_EQ(done.status, 200) << done.body;
  EXPECT_NE(done.body.find("Feruna Sync Device Authorized"), std::string::npos);
  const CurlAnswer token = poll(second);
  ASSERT_EQ(token.status, 201);
  EXPECT_EQ(json::parse(token.body)["owner_identity"], identity("ada"));
}

TEST_F(LoginEndToEnd, AnotherAuthenticatedAccountCompletesNothing) {
  start_server();
  // The instance vouches for eve while the form named ada, so the callback answers 403 and the
  // login stays waiting.
  set_account("eve");
  const std::string token = sign_in("browser-start", "&privacy_acceptance=yes");
  const CurlAnswer refused = browse("GET", "/auth/fedi/callback?state=" + token + "&code=the-code");
  EXPECT_EQ(refused.status, 403);
  EXPECT_NE(refused.body.find("does not match the account entered for sync login"),
            std::string::npos);
  EXPECT_EQ(poll(token).status, 202);
}

// An instance that answers with an account of another host gets nothing: not in the
// registration flow (even where the allow-list names that account), not in the device flow,
// and never a session.
TEST_F(LoginEndToEnd, ForeignAccountAnswerGetsNoSession) {
  // Domestic mode with an allow-list that names the foreign account, so the refusal must come from
  // the provider's check on the account's host and not from the allow-list.
  PrivacyNoticeConfig domestic;
  domestic.service_mode = ServiceMode::Domestic;
  domestic.domestic_registration_allowlist = {"acct:victim@good.example"};
  start_server(domestic);
  // verify_credentials answers with an acct that carries another host.
  set_account("victim@good.example");
  const std::string foreign_refusal =
      "federated OAuth credential verification returned an account of another instance: "
      "victim@good.example";
  // The form value is only the instance address, with no account name.
  const std::string registration =
      sign_in("browser-start", "&privacy_acceptance=yes", instance_address());
  const CurlAnswer refused =
      browse("GET", "/auth/fedi/callback?state=" + registration + "&code=the-code");
  EXPECT_EQ(refused.status, 502);
  EXPECT_EQ(refused.body, foreign_refusal);
  EXPECT_EQ(poll(registration).status, 202);

  // Refused by the provider, before the account lookup could even run.
  const std::string device = sign_in("device-browser-start", "", instance_address());
  const CurlAnswer device_refused =
      browse("GET", "/auth/fedi/authorize/callback?state=" + device + "&code=the-code");
  // The device flow is refused the same way, with the provider's 502 and message.
  EXPECT_EQ(device_refused.status, 502);
  EXPECT_EQ(device_refused.body, foreign_refusal);
  EXPECT_EQ(poll(device).status, 202);
  // The instance was still told to revoke the token it issued.
  const auto requests = instance_->requests();
  // The last request the instance received is the revoke.
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back()["path"], "/oauth/revoke");
}

TEST_F(LoginEndToEnd, AccountDeletionRemovesDecksSessionsAndRetiresTheUuids) {
  start_server();
  // A registered device uploads a deck, so the deletion has one deck and one token to remove.
  const std::string bearer = register_device();
  ASSERT_EQ(upload_deck(bearer, kDeck).status, 201);

  const CurlAnswer form = browse("GET", "/auth/fedi/delete");
  EXPECT_EQ(form.status, 200);
  EXPECT_NE(form.body.find("name=\"deletion_confirmation\""), std::string::npos);
  // The account may be entered with a leading @ (%40).
  const CurlAnswer redirect =
      browse("POST", "/auth/fedi/delete",
             "fedi_account=%40ada%40" + instance_address() + "&deletion_confirmation=yes");
  const std::string state = visit_instance(redirect);
  ASSERT_EQ(state.size(), 32u);
  const CurlAnswer done =
      browse("GET", "/auth/fedi/delete/callback?state=" + state + "&code=the-code");
  EXPECT_EQ(done.status, 200) << done.body;
  // The success page names the deleted identity and counts one deck and one token.
  EXPECT_NE(done.body.find("<code>" + identity("ada") +
                           "</code>.</p><dl><dt>Synced decks "
                           "deleted</dt><dd>1</dd><dt>Feruna sync tokens revoked</dt><dd>1</dd>"),
            std::string::npos)
      << done.body;
  const CurlAnswer again =
      browse("GET", "/auth/fedi/delete/callback?state=" + state + "&code=the-code");
  // The deletion state is single-use.
  EXPECT_EQ(again.status, 400);

  const CurlAnswer stale = sync_call("GET", "/api/v1/me/decks", bearer);
  EXPECT_EQ(stale.status, 401);
  EXPECT_EQ(stale.body, "sync authentication token is not valid");
  // The deck is gone for any caller, not only for its owner.
  EXPECT_EQ(browse("GET", std::string("/api/v1/decks/") + kDeck).status, 404);

  // A new account, even under the same name, cannot take over the deleted deck's UUID.
  const std::string newcomer = register_device();
  const CurlAnswer reused = upload_deck(newcomer, kDeck);
  EXPECT_EQ(reused.status, 403);
  EXPECT_EQ(reused.body, "sync upload is not allowed because this deck UUID has been retired");
}

// Whatever answers on another port of a host is another instance: the accounts it vouches
// for are its own, never those of the instance on the first port, in every flow.
TEST_F(LoginEndToEnd, AnotherPortOfTheHostIsAnotherInstance) {
  start_server();
  const std::string bearer = register_device();
  ASSERT_EQ(upload_deck(bearer, kDeck).status, 201);
  // Counts the decks a bearer owns, giving 0 after recording a failed call.
  const auto decks_of = [this](const std::string& token) {
    const CurlAnswer mine = sync_call("GET", "/api/v1/me/decks", token);
    EXPECT_EQ(mine.status, 200) << mine.body;
    return mine.status == 200 ? json::parse(mine.body).size() : 0u;
  };

  // It says "ada" for everybody: that is its own ada, who has no account yet.
  set_account("ada", other_);
  const std::string device =
      sign_in("device-browser-start", "", "ada%40" + instance_address(other_));
  const CurlAnswer refused =
      browse("GET", "/auth/fedi/authorize/callback?state=" + device + "&code=the-code");
  EXPECT_EQ(refused.status, 403);
  EXPECT_NE(refused.body.find("no Feruna sync account exists"), std::string::npos);
  EXPECT_EQ(poll(device).status, 202);

  // Registering there makes a new account whose identity carries other_'s port and owns none of
  // the first ada's decks.
  const std::string login =
      sign_in("browser-start", "&privacy_acceptance=yes", "ada%40" + instance_address(other_));
  ASSERT_EQ(browse("GET", "/auth/fedi/callback?state=" + login + "&code=the-code").status, 200);
  const CurlAnswer session = poll(login);
  ASSERT_EQ(session.status, 201) << session.body;
  EXPECT_EQ(json::parse(session.body)["owner_identity"], identity("ada", other_));
  EXPECT_EQ(decks_of(json::parse(session.body)["access_token"]), 0u);

  // Deleting the second ada removes zero decks; the first account is checked at the end.
  const CurlAnswer deleted = delete_account("%40ada%40" + instance_address(other_));
  EXPECT_EQ(deleted.status, 200) << deleted.body;
  EXPECT_NE(deleted.body.find("<code>" + identity("ada", other_) +
                              "</code>.</p><dl><dt>Synced decks deleted</dt><dd>0</dd>"),
            std::string::npos)
      << deleted.body;

  // Naming the first instance's account outright is refused as a foreign answer.
  for (const std::string& claimed : {std::string("ada@mastodon.test"), identity("ada").substr(5)}) {
    set_account(claimed, other_);
    const std::string foreign =
        "federated OAuth credential verification returned an account "
        "of another instance: " +
        claimed;
    // The device flow and the deletion flow both refuse the claim with the provider's 502 and its
    // message.
    const std::string again = sign_in("device-browser-start", "", instance_address(other_));
    const CurlAnswer answer =
        browse("GET", "/auth/fedi/authorize/callback?state=" + again + "&code=the-code");
    EXPECT_EQ(answer.status, 502);
    EXPECT_EQ(answer.body, foreign);
    EXPECT_EQ(poll(again).status, 202);
    const CurlAnswer deletion = delete_account("%40ada%40" + instance_address(other_));
    EXPECT_EQ(deletion.status, 502);
    EXPECT_EQ(deletion.body, foreign);
  }
  // The first account still owns its deck after all of this.
  EXPECT_EQ(decks_of(bearer), 1u);
}

TEST_F(LoginEndToEnd, ClosedRegistrationAndPagesOverTheWire) {
  // The default privacy config leaves registration closed, while the pages and the privacy API
  // still answer.
  start_server(PrivacyNoticeConfig{});
  const CurlAnswer start = device("/api/v1/auth/fedi/browser-start");
  EXPECT_EQ(start.status, 403);
  EXPECT_EQ(start.body, "sync registration is disabled: controller name is not configured");
  const CurlAnswer privacy = browse("GET", "/api/v1/privacy");
  EXPECT_EQ(privacy.status, 200);
  EXPECT_EQ(json::parse(privacy.body)["registration_available"], false);
  const CurlAnswer home = browse("GET", "/");
  EXPECT_EQ(home.status, 200);
  // The home page reports the storage backend in use.
  EXPECT_NE(home.body.find("<li><strong>Storage backend:</strong> memory</li>"), std::string::npos);
}

// The account page: a device's name and session shown by the page the holder signs in to, each
// signed out from there.
class AccountPageEndToEnd : public LoginEndToEnd {
 protected:
  // A device of ada, registered through the browser, polling with its name.
  std::string named_device(const std::string& name) {
    // The device name goes in a header on the poll that collects the session, so it is stored with
    // that session.
    const std::string login = sign_in("browser-start", "&privacy_acceptance=yes");
    EXPECT_EQ(browse("GET", "/auth/fedi/callback?state=" + login + "&code=the-code").status, 200);
    const CurlAnswer session = device("/api/v1/auth/fedi/poll", {"X-Feruna-Login-Token: " + login,
                                                                 "X-Feruna-Device-Name: " + name});
    EXPECT_EQ(session.status, 201) << session.body;
    return session.status == 201 ? json::parse(session.body)["access_token"].get<std::string>()
                                 : "";
  }

  // A fresh browser signs in to the account page as `entered`; returns the callback's answer.
  CurlAnswer sign_in_to_page(const std::string& entered = "") {
    // A fresh browser. The callback's page cookie then replaces the nonce cookie in cookie_.
    cookie_.clear();
    const CurlAnswer form = browse("GET", "/account");
    EXPECT_NE(form.body.find("name=\"fedi_account\""), std::string::npos) << form.body;
    const CurlAnswer redirect =
        browse("POST", "/account",
               "fedi_account=" + (entered.empty() ? "ada%40" + instance_address() : entered));
    const std::string state = visit_instance(redirect);
    return browse("GET", "/account/callback?state=" + state + "&code=the-code");
  }

  // The hidden session id in the row of the device named `name`.
  static std::string session_id_of(const std::string& page, const std::string& name) {
    std::smatch found;
    // A non-greedy match from the device's row to the first session field after it. The name is
    // put into the regex unescaped, so callers pass it as the page shows it, HTML-escaped.
    const std::regex row("<tr><td>" + name + "</td>.*?name=\"session\" value=\"([0-9a-f]{32})\"");
    return std::regex_search(page, found, row) ? found[1].str() : "";
  }

  static std::string form_token_of(const std::string& page) {
    std::smatch found;
    const std::regex token("name=\"form_token\" value=\"([0-9a-f]{64})\"");
    return std::regex_search(page, found, token) ? found[1].str() : "";
  }

  CurlAnswer sign_out(const std::string& session, const std::string& form_token,
                      std::vector<std::string> headers = {}) {
    // session is a session id, 'all' or 'page', and the form token comes from the rendered page.
    return browse("POST", "/account/sign-out", "session=" + session + "&form_token=" + form_token,
                  std::move(headers));
  }

  CurlAnswer own_decks(const std::string& bearer) const {
    return sync_call("GET", "/api/v1/me/decks", bearer);
  }
};

// Every entry of a ZIP archive by name, read with libzip.
std::map<std::string, std::string> zip_entries(const std::string& bytes) {
  // Returns an empty map when libzip cannot open the archive. An entry that cannot be read in full
  // maps to '<unreadable>', so comparisons fail visibly.
  std::map<std::string, std::string> entries;
  zip_error_t error;
  zip_error_init(&error);
  // The buffer source does not free bytes (freep 0), so bytes must outlive the archive.
  // ZIP_CHECKCONS adds consistency checks when opening.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* archive =
      source ? zip_open_from_source(source, ZIP_CHECKCONS | ZIP_RDONLY, &error) : nullptr;
  zip_error_fini(&error);
  if (archive == nullptr) {
    // After a failed open the source still belongs to the caller; after a successful one,
    // zip_close releases it together with the archive.
    if (source) zip_source_free(source);
    return entries;
  }
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    zip_stat_t stat;
    zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat);
    std::string data(stat.size, '\0');
    zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
    const zip_int64_t read = file ? zip_fread(file, data.data(), data.size()) : -1;
    if (file) zip_fclose(file);
    entries[stat.name] = read == static_cast<zip_int64_t>(data.size()) ? data : "<unreadable>";
  }
  zip_close(archive);
  return entries;
}

TEST_F(AccountPageEndToEnd, TheHolderSeesBothDevicesSignsOneOutAndDownloadsTheData) {
  start_server();
  // The angle brackets in the device name test that the page escapes it.
  const std::string phone = named_device("Phone <1>");
  const std::string laptop = named_device("Laptop");
  ASSERT_EQ(upload_deck(phone, kDeck).status, 201);

  // The callback answers 200 with a meta refresh to /account and sets the page cookie.
  const CurlAnswer signed_in = sign_in_to_page();
  ASSERT_EQ(signed_in.status, 200) << signed_in.body;
  EXPECT_NE(signed_in.body.find("http-equiv=\"refresh\" content=\"0;url=/account\""),
            std::string::npos);
  const std::string set_cookie = signed_in.headers.at("set-cookie");
  // Only the attributes are compared, since the cookie's value is random.
  EXPECT_EQ(set_cookie.substr(set_cookie.find(';')),
            "; Path=/account; Max-Age=900; HttpOnly; SameSite=Strict");
  // The instance's token was revoked at once.
  EXPECT_EQ(instance_->requests().back()["path"], "/oauth/revoke");

  CurlAnswer page = browse("GET", "/account");
  ASSERT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("<title>Your Feruna Sync Account</title>"), std::string::npos);
  EXPECT_NE(page.body.find("<code>" + identity("ada") + "</code>"), std::string::npos);
  // The deck row shows title, revision, visibility and size in bytes.
  EXPECT_NE(page.body.find("<td>Words</td><td>1</td><td>public</td><td>" +
                           std::to_string(deck_zip_.size()) + " bytes</td>"),
            std::string::npos)
      << page.body;
  EXPECT_NE(page.body.find("<li>Version "), std::string::npos);
  // Neither bearer token nor its digest may appear anywhere in the page.
  for (const std::string& secret : {phone, token_digest(phone), laptop, token_digest(laptop)}) {
    EXPECT_EQ(page.body.find(secret), std::string::npos);
  }
  // The page shows the device name escaped, so the row is looked up by its escaped form.
  const std::string phone_id = session_id_of(page.body, "Phone &lt;1&gt;");
  const std::string laptop_id = session_id_of(page.body, "Laptop");
  const std::string form_token = form_token_of(page.body);
  ASSERT_FALSE(phone_id.empty()) << page.body;
  ASSERT_FALSE(laptop_id.empty());

  // Refused: from another site, and without the page's own token.
  const CurlAnswer cross_site = sign_out(phone_id, form_token, {"Origin: https://evil.example"});
  EXPECT_EQ(cross_site.status, 403);
  EXPECT_NE(cross_site.body.find("sync form was submitted from another site"), std::string::npos);
  const CurlAnswer forged = sign_out(phone_id, std::string(64, '0'));
  EXPECT_EQ(forged.status, 403);
  EXPECT_NE(forged.body.find("account page form token is not valid"), std::string::npos);
  // Neither refused sign-out signed the phone out.
  EXPECT_EQ(own_decks(phone).status, 200);

  // A valid sign-out redirects back to the page and revokes only the named session's bearer.
  const CurlAnswer out = sign_out(phone_id, form_token);
  EXPECT_EQ(out.status, 303);
  EXPECT_EQ(out.headers.at("location"), "/account");
  EXPECT_EQ(own_decks(phone).status, 401);
  EXPECT_EQ(own_decks(laptop).status, 200);
  page = browse("GET", "/account");
  EXPECT_EQ(page.body.find("Phone"), std::string::npos);
  EXPECT_NE(page.body.find("<td>Laptop</td>"), std::string::npos);

  const CurlAnswer exported = browse("GET", "/account/export");
  ASSERT_EQ(exported.status, 200);
  EXPECT_EQ(exported.headers.at("content-type"), "application/zip");
  auto entries = zip_entries(exported.body);
  const std::string bundle_entry = std::string("decks/") + kDeck + "/content-r1.bundle";
  // Two entries: the deck's bundle at revision 1, and account.json.
  ASSERT_EQ(entries.size(), 2u) << exported.body.size();
  EXPECT_EQ(entries[bundle_entry], deck_zip_);
  const json account = json::parse(entries["account.json"]);
  EXPECT_EQ(account["owner_identity"], identity("ada"));
  EXPECT_EQ(account["decks"][0]["title"], "Words");
  EXPECT_EQ(account["bundle_files"][kDeck], bundle_entry);
  // Only the remaining Laptop session is exported, and neither its token digest nor its page
  // session id appears.
  ASSERT_EQ(account["sessions"].size(), 1u);
  EXPECT_EQ(account["sessions"][0]["device_name"], "Laptop");
  EXPECT_EQ(account["privacy_acceptances"].size(), 1u);
  EXPECT_EQ(entries["account.json"].find(token_digest(laptop)), std::string::npos);
  EXPECT_EQ(entries["account.json"].find(laptop_id), std::string::npos);

  // 'all' signs out every device but keeps the page sign-in.
  EXPECT_EQ(sign_out("all", form_token).status, 303);
  EXPECT_EQ(own_decks(laptop).status, 401);
  EXPECT_NE(browse("GET", "/account").body.find("No device is signed in."), std::string::npos);

  // Signing out of the page ends this sign-in and clears the cookie.
  const std::string page_cookie = cookie_;
  // 'page' ends the page sign-in and clears its cookie with Max-Age=0.
  const CurlAnswer left = sign_out("page", form_token);
  EXPECT_EQ(left.status, 303);
  EXPECT_EQ(left.headers.at("set-cookie"),
            "feruna-sync-account=; Path=/account; Max-Age=0; HttpOnly; SameSite=Strict");
  // Replaying the old cookie value shows the sign-in form again and export redirects, so the
  // sign-in was ended on the server as well.
  cookie_ = page_cookie;
  EXPECT_NE(browse("GET", "/account").body.find("name=\"fedi_account\""), std::string::npos);
  EXPECT_EQ(browse("GET", "/account/export").status, 303);
}

// A browser that stops reading its archive holds only its own connection: on the memory store,
// which is reached under one lock, every other request is answered meanwhile (not only once
// the stalled write gives up a minute later).
TEST_F(AccountPageEndToEnd, AStalledDownloadOfTheDataHoldsNoOtherRequest) {
  start_server();
  const std::string phone = named_device("Phone");
  // Incompressible, so that the archive is far larger than both sockets' buffers.
  std::mt19937 random(7);
  // 24 MiB of bytes from a fixed seed, so every run builds the same archive.
  std::string noise(24 << 20, '\0');
  for (char& byte : noise) byte = static_cast<char>(random());
  const std::string large = feruna::testing::make_zip(std::vector<feruna::testing::FixtureEntry>{
      {"Words.feruna-deck", "deck_version=2\ntitle=Words\n:::\nto eat\n---\ncomer\n"},
      {"audio/noise.ogg", noise, 1, true}});
  // The large bundle is uploaded as a private deck, making the export big enough to stall.
  ASSERT_EQ(
      sync_call("POST", std::string("/api/v1/decks/") + kDeck + "/upload", phone,
                {"X-Feruna-Visibility: private", "X-Feruna-Content-Hash: " + bundle_hash(large),
                 "X-Feruna-Content-Length: " + std::to_string(large.size()),
                 "Content-Type: application/octet-stream"},
                large)
          .status,
      201);
  ASSERT_EQ(sign_in_to_page().status, 200);

  // A raw socket that reads only the first bytes and then stops, so the server's write of the
  // archive blocks.
  const int stalled = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(stalled, 0);
  const int small = 4096;
  // Set before connect, so the small buffer applies to this connection from the start.
  setsockopt(stalled, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port_);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(stalled, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  // The request carries the page cookie from sign_in_to_page and the http scheme header, as browse
  // would.
  const std::string head =
      "GET /account/export HTTP/1.1\r\nHost: 127.0.0.1\r\n"
      "X-Feruna-Request-Scheme: http\r\nCookie: " +
      cookie_ + "\r\n\r\n";
  ASSERT_EQ(send(stalled, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
  char first[64];
  ASSERT_GT(recv(stalled, first, sizeof(first), 0), 0);  // the archive has begun

  CurlRequest listing;
  listing.url = server_url("/api/v1/me/decks");
  listing.headers = {"Authorization: Bearer " + phone};
  // 20 seconds is below the minute after which the stalled write gives up, so a 200 here shows the
  // listing did not wait for the export.
  listing.timeout_seconds = 20;
  const CurlAnswer answer = perform(listing);
  EXPECT_EQ(answer.status, 200) << answer.error;
  // Closed only after the listing has answered, so the stall lasts through that request.
  close(stalled);
}

// Hostile sign-out forms and cookie headers: each gets its own answer, none a 500, and none
// signs a device out or lets a stray cookie in.
TEST_F(AccountPageEndToEnd, HostileFormsAndCookiesGetTheirAnswers) {
  start_server();
  const std::string phone = named_device("Phone");
  const std::string laptop = named_device("Laptop");
  ASSERT_EQ(sign_in_to_page().status, 200);
  const std::string page = browse("GET", "/account").body;
  const std::string token = form_token_of(page);
  const std::string phone_id = session_id_of(page, "Phone");
  ASSERT_FALSE(phone_id.empty()) << page;
  // The page cookie's value on its own, reused in rows that put it under other names or in quotes.
  const std::string valid = cookie_.substr(cookie_.find('=') + 1);
  std::string upper_id = phone_id;
  // Session ids are lower-case hex, so the capitalised id must be refused.
  for (char& c : upper_id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  constexpr const char* kSignInForm = "name=\"fedi_account\"";
  constexpr const char* kOverview = "<title>Your Feruna Sync Account</title>";
  constexpr const char* kNotValid = "account page form is not valid";
  constexpr const char* kBadToken = "account page form token is not valid";
  // Each row is one raw request, sent without browse or cookie_, with its expected status and a
  // text the body must contain. An empty says matches any body.
  struct Row {
    std::string name;
    std::string method;
    std::string path;
    std::string body;
    std::string cookie;  // the whole Cookie header
    std::string scheme;
    int status;
    std::string says;
  };
  const std::string signed_in = "feruna-sync-account=" + valid;
  const std::string post = "/account/sign-out";
  const std::string with_token = "&form_token=" + token;
  // Sign-out rows with a malformed session field get 400, and rows with a wrong or missing form
  // token get 403. Without a page cookie the post is redirected. Cookie rows show that the first
  // feruna-sync-account wins, the value must be unquoted, and the __Host- name is read exactly,
  // and only under https.
  const std::vector<Row> rows = {
      {"overlong session", "POST", post, "session=" + std::string(4000, 'a') + with_token,
       signed_in, "http", 400, kNotValid},
      {"empty session", "POST", post, "session=" + with_token, signed_in, "http", 400, kNotValid},
      {"no session", "POST", post, with_token.substr(1), signed_in, "http", 400, kNotValid},
      {"all in capitals", "POST", post, "session=ALL" + with_token, signed_in, "http", 400,
       kNotValid},
      {"page in odd case", "POST", post, "session=Page" + with_token, signed_in, "http", 400,
       kNotValid},
      {"session id in capitals", "POST", post, "session=" + upper_id + with_token, signed_in,
       "http", 400, kNotValid},
      {"session repeated", "POST", post, "session=" + phone_id + "&session=all" + with_token,
       signed_in, "http", 400, kNotValid},
      {"form token repeated", "POST", post, "session=" + phone_id + with_token + with_token,
       signed_in, "http", 400, kNotValid},
      {"NUL in session", "POST", post, "session=%00" + with_token, signed_in, "http", 400,
       kNotValid},
      {"encoded non-UTF-8 session", "POST", post, "session=%FF%FE" + with_token, signed_in, "http",
       400, "registration form is not valid UTF-8"},
      {"raw non-UTF-8 session", "POST", post, "session=\xC3\x28" + with_token, signed_in, "http",
       400, "registration form is not valid UTF-8"},
      {"truncated percent encoding", "POST", post, with_token.substr(1) + "&session=%F", signed_in,
       "http", 400, "registration form contains truncated percent encoding"},
      {"empty form token", "POST", post, "session=all&form_token=", signed_in, "http", 403,
       kBadToken},
      {"no form token", "POST", post, "session=all", signed_in, "http", 403, kBadToken},
      {"overlong form token", "POST", post, "session=all" + with_token + std::string(4000, '0'),
       signed_in, "http", 403, kBadToken},
      {"form token of another cookie", "POST", post,
       "session=all&form_token=" + account_form_token("another"), signed_in, "http", 403,
       kBadToken},
      {"not signed in", "POST", post, "session=all" + with_token, "", "http", 303, ""},
      {"several cookies", "GET", "/account", "", "a=b; " + signed_in + "; c=d", "http", 200,
       kOverview},
      {"repeated name, ours first", "GET", "/account", "", signed_in + "; feruna-sync-account=x",
       "http", 200, kOverview},
      {"repeated name, ours second", "GET", "/account", "", "feruna-sync-account=x; " + signed_in,
       "http", 200, kSignInForm},
      {"huge cookie", "GET", "/account", "", "feruna-sync-account=" + std::string(16000, 'a'),
       "http", 200, kSignInForm},
      {"empty cookie", "GET", "/account", "", "feruna-sync-account=", "http", 200, kSignInForm},
      {"quoted cookie", "GET", "/account", "", "feruna-sync-account=\"" + valid + "\"", "http", 200,
       kSignInForm},
      {"no __Host- prefix under https", "GET", "/account", "", signed_in, "https", 200,
       kSignInForm},
      {"__Host- prefix under https", "GET", "/account", "", "__Host-" + signed_in, "https", 200,
       kOverview},
      {"__Host- prefix under http", "GET", "/account", "", "__Host-" + signed_in, "http", 200,
       kSignInForm},
      {"lower-case prefix under https", "GET", "/account", "", "__host-" + signed_in, "https", 200,
       kSignInForm},
      {"export with a stray cookie", "GET", "/account/export", "", "feruna-sync-account=x", "http",
       303, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CurlRequest request;
    request.method = row.method;
    request.url = server_url(row.path);
    // Every row states its scheme, so which cookie name is read depends only on row.scheme.
    request.headers = {"X-Feruna-Request-Scheme: " + row.scheme};
    if (!row.cookie.empty()) request.headers.push_back("Cookie: " + row.cookie);
    if (row.method == "POST") {
      request.headers.push_back("Content-Type: application/x-www-form-urlencoded");
      request.body = row.body;
    }
    const CurlAnswer answer = perform(request);
    EXPECT_EQ(answer.status, row.status) << answer.body;
    EXPECT_NE(answer.body.find(row.says), std::string::npos) << answer.body;
  }
  // No row signed a device out.
  EXPECT_EQ(own_decks(phone).status, 200);
  EXPECT_EQ(own_decks(laptop).status, 200);
  const std::string after = browse("GET", "/account").body;
  EXPECT_NE(after.find("<td>Phone</td>"), std::string::npos);
  EXPECT_NE(after.find("<td>Laptop</td>"), std::string::npos);
}

// Only the browser that posted the form, for the account it named, gets a sign-in; a cookie
// never issued, or past its 15 minutes, shows the sign-in form.
TEST_F(AccountPageEndToEnd, OtherBrowsersAccountsAndOldCookiesGetTheSignInForm) {
  // Static so the captureless clock lambda can read it; changing it shifts the server's clock.
  static std::atomic<int64_t> offset{0};
  start_server(testing_support::complete_public_config(),
               [] { return unix_seconds_now() + offset.load(); });
  // Registers ada, so that signing in to the page can succeed.
  named_device("Phone");

  // Another browser follows the instance's link: no sign-in there.
  cookie_.clear();
  // The post sets a nonce cookie; clearing it afterwards plays another browser at the callback.
  const CurlAnswer redirect =
      browse("POST", "/account", "fedi_account=ada%40" + instance_address());
  const std::string state = visit_instance(redirect);
  cookie_.clear();
  const CurlAnswer elsewhere = browse("GET", "/account/callback?state=" + state + "&code=the-code");
  EXPECT_EQ(elsewhere.status, 400);
  EXPECT_NE(elsewhere.body.find("sync account page token was not found or has already been used"),
            std::string::npos);
  EXPECT_EQ(elsewhere.headers.count("set-cookie"), 0u);

  // The instance answers eve for a form naming ada, giving 403 and no cookie.
  set_account("eve");
  const CurlAnswer mismatch = sign_in_to_page();
  EXPECT_EQ(mismatch.status, 403);
  EXPECT_EQ(mismatch.headers.count("set-cookie"), 0u);
  set_account("ada");
  // The instance address alone, with no account name, is refused for the account page.
  const CurlAnswer partial = browse("POST", "/account", "fedi_account=" + instance_address());
  EXPECT_EQ(partial.status, 400);
  EXPECT_NE(partial.body.find("enter the full Fediverse account to sign in to the account page"),
            std::string::npos);

  // A cookie of the right shape that the server never issued shows the sign-in form.
  cookie_ = "feruna-sync-account=" + std::string(64, 'a');
  EXPECT_NE(browse("GET", "/account").body.find("name=\"fedi_account\""), std::string::npos);

  ASSERT_EQ(sign_in_to_page().status, 200);
  EXPECT_NE(browse("GET", "/account").body.find("<td>Phone</td>"), std::string::npos);
  // 900 seconds on, which is the cookie's Max-Age, the server shows the sign-in form again even
  // though the test keeps sending the cookie.
  offset = 900;
  EXPECT_NE(browse("GET", "/account").body.find("name=\"fedi_account\""), std::string::npos);
}

}  // namespace
}  // namespace feruna
