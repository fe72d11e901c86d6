// Which pending logins an OAuth callback accepts, with both stores and the real provider:
// a login never bound to an instance and a login of another flow answer like an unknown
// state, before the instance's host is looked up.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>

#include "server/route_table.h"
#include "support/privacy_configs.h"
#include "sync/account_service.h"
#include "sync/memory/memory_store.h"
#include "sync/model/auth_token.h"
#include "sync/sqlite/sqlite_sync_store.h"
#include "sync/store_test_support.h"
#include "sync_oauth/mastodon_oauth_provider.h"

namespace feruna {
namespace {

using StoreMaker = std::function<std::unique_ptr<SyncStore>(const std::filesystem::path&)>;

// Pairs a store factory with a name. PrintTo makes gtest show that name in failure messages
// instead of dumping the struct's bytes.
struct StoreCase {
  std::string name;
  StoreMaker make;
  friend void PrintTo(const StoreCase& store, std::ostream* out) { *out << store.name; }
};

constexpr const char* kRegistrationCallback = "/auth/fedi/callback";
constexpr const char* kDeviceCallback = "/auth/fedi/authorize/callback";
constexpr const char* kDeletionCallback = "/auth/fedi/delete/callback";
constexpr const char* kLoginUnknown = "sync login token was not found or has already been used";
constexpr const char* kDeletionUnknown =
    "sync account deletion token was not found or has already been used";
// A fixed browser nonce. Every binding stores its digest and every callback sends it in the
// __Host- cookie, so the browser check always passes and only the login's flow decides the answer.
constexpr const char* kNonce = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Runs each test once per store. The provider's resolver always fails and counts its calls, so a
// count above zero shows that a callback got past the login checks as far as looking up the
// instance's host.
class CallbackFlow : public ::testing::TestWithParam<StoreCase> {
 protected:
  void SetUp() override {
    MastodonOAuthOptions options;
    // The lambda captures the shared_ptr, so the counter stays shared with lookups_ however often
    // the resolver is copied.
    options.resolver = [lookups =
                            lookups_](std::string_view) -> Result<ResolvedInstance, OAuthError> {
      ++*lookups;
      return make_err(OAuthError::request_failed("could not resolve social.example: test"));
    };
    // The store is made in the fixture's temporary directory; the memory store ignores the path.
    state_ = std::make_unique<SyncState>(GetParam().make(root_.path()), SyncLimits{},
                                         testing_support::complete_public_config(),
                                         std::make_shared<MastodonOAuthProvider>(options));
  }

  // Every login is bound in the browser whose nonce is kNonce.
  static PendingLoginBinding binding(const std::string& callback_path,
                                     std::optional<std::string> expected = std::nullopt) {
    // The instance URL, client id and secret, a redirect URI built from the flow's callback path,
    // the optional expected identity, and the nonce digest that binds the login to one browser.
    return {"https://social.example",
            "client-1",
            "secret-1",
            "https://sync.example" + callback_path,
            std::move(expected),
            token_digest(kNonce)};
  }

  // Logins as each flow's handlers leave them before the user returns from the instance.
  std::string placeholder_login() { return create_pending_login(*state_).value().login_token; }
  // Registration binds the placeholder login and records a notice acceptance in a single update.
  // value() fails the test on a store error, and has_value() checks that a pending login was found
  // for the token.
  std::string registration_login() {
    const std::string token = placeholder_login();
    const NoticeAcceptance accepted{"2026-01", "sha256:notice", "Contract"};
    EXPECT_TRUE(update_pending_login(*state_, token, binding(kRegistrationCallback), accepted)
                    .value()
                    .has_value());
    return token;
  }
  // Device authorisation binds the placeholder without any notice acceptance.
  std::string device_login() {
    const std::string token = placeholder_login();
    EXPECT_TRUE(bind_pending_login(*state_, token, binding(kDeviceCallback)).value().has_value());
    return token;
  }
  // Deletion has no placeholder from a device. The pending login is created already bound, with
  // the account the form named as its expected identity.
  std::string deletion_login() {
    return start_pending_login(*state_, binding(kDeletionCallback, "acct:ada@social.example"))
        .value()
        .login_token;
  }

  // Calls the callback as the bound browser would: host sync.example, as in the bound redirect
  // URIs, and the cookie carrying kNonce.
  HttpResponse callback(const std::string& path, const std::string& token) {
    HttpRequest request;
    request.method = "GET";
    request.target = path + "?state=" + token + "&code=the-code";
    request.headers = {{"host", "sync.example"},
                       {"cookie", "__Host-feruna-sync-login=" + std::string(kNonce)}};
    // route is called directly, so no sockets are involved.
    return route(*state_, request);
  }

  testing::TempDir root_;
  std::shared_ptr<std::atomic<int>> lookups_ = std::make_shared<std::atomic<int>>(0);
  std::unique_ptr<SyncState> state_;
};

// Each case pairs either a placeholder that was never bound, or a login of one flow with the
// callback of another. Each must be refused as unknown, with the error text of the callback's flow
// rather than the login's.
TEST_P(CallbackFlow, UnboundAndCrossedLoginsAreUnknownWithoutALookup) {
  struct Case {
    std::string what;
    std::function<std::string()> login;
    std::string path;
    std::string unknown;
  };
  const std::vector<Case> cases = {
      {"placeholder", [&] { return placeholder_login(); }, kRegistrationCallback, kLoginUnknown},
      {"placeholder", [&] { return placeholder_login(); }, kDeviceCallback, kLoginUnknown},
      {"placeholder", [&] { return placeholder_login(); }, kDeletionCallback, kDeletionUnknown},
      {"deletion", [&] { return deletion_login(); }, kRegistrationCallback, kLoginUnknown},
      {"deletion", [&] { return deletion_login(); }, kDeviceCallback, kLoginUnknown},
      {"registration", [&] { return registration_login(); }, kDeletionCallback, kDeletionUnknown},
      {"device", [&] { return device_login(); }, kDeletionCallback, kDeletionUnknown},
  };
  // c.login() runs here, so each case gets a fresh login.
  for (const Case& c : cases) {
    const HttpResponse answer = callback(c.path, c.login());
    EXPECT_EQ(answer.status, ResponseStatus::BadRequest) << c.what << " at " << c.path;
    EXPECT_NE(answer.body.find("<p>" + c.unknown + "</p>"), std::string::npos)
        << c.what << " at " << c.path << ": " << answer.body;
  }
  // No case reached the resolver: every refusal happened before any instance lookup.
  EXPECT_EQ(lookups_->load(), 0);
}

// The same logins at their own callbacks go on to the instance (here: its failing lookup).
TEST_P(CallbackFlow, EachLoginReachesTheInstanceFromItsOwnCallback) {
  // The logins are created up front, and each one is used once at its own callback.
  const std::pair<std::string, std::string> cases[] = {
      {registration_login(), kRegistrationCallback},
      {device_login(), kDeviceCallback},
      {deletion_login(), kDeletionCallback},
  };
  int expected_lookups = 0;
  for (const auto& [token, path] : cases) {
    const HttpResponse answer = callback(path, token);
    // BadGateway with the resolver's message shows the callback passed the login and binding
    // checks and failed only at the lookup.
    EXPECT_EQ(answer.status, ResponseStatus::BadGateway) << path << ": " << answer.body;
    EXPECT_EQ(answer.body,
              "federated OAuth request failed: could not resolve social.example: test");
    // Each callback adds exactly one lookup, e.g. after the third case the count is 3.
    EXPECT_EQ(lookups_->load(), ++expected_lookups) << path;
  }
}

// Test names end in the store's name, e.g.
// Stores/CallbackFlow.EachLoginReachesTheInstanceFromItsOwnCallback/memory.
INSTANTIATE_TEST_SUITE_P(Stores, CallbackFlow,
                         ::testing::Values(StoreCase{"sqlite",
                                                     [](const std::filesystem::path& root) {
                                                       return std::make_unique<SqliteSyncStore>(
                                                           root);
                                                     }},
                                           StoreCase{"memory",
                                                     [](const std::filesystem::path&) {
                                                       return std::make_unique<MemorySyncStore>();
                                                     }}),
                         [](const ::testing::TestParamInfo<StoreCase>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace feruna
