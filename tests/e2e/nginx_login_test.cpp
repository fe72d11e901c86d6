// The OAuth callback URL as a server behind the repository's nginx configuration builds it:
// the shipped binary only talks to public instances, so the accept loop runs here over an
// OAuth provider that contacts nobody and records the callback it was given, and Python
// drives the device-authorisation form through nginx (test_nginx_proxy.InProcessLogin).

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <regex>
#include <string>

#include "support/python_cases.h"
#include "support/scripted_oauth_provider.h"
#include "sync/memory/memory_store.h"

namespace feruna {
namespace {

TEST(NginxLogin, CallbackUrlCarriesThePrefixAndTheForwardedScheme) {
  if (access("/usr/sbin/nginx", X_OK) != 0) GTEST_SKIP() << "nginx is not installed";
  auto provider = std::make_shared<testing_support::ScriptedOAuthProvider>();
  auto state = std::make_shared<SyncState>(std::make_unique<MemorySyncStore>(), SyncLimits{},
                                           PrivacyNoticeConfig{}, provider);
  const int port = testing_support::serve_in_background(state);
  ASSERT_GT(port, 0);

  setenv("FERUNA_E2E_PROXIED_PORT", std::to_string(port).c_str(), 1);
  EXPECT_EQ(testing_support::run_python_cases("test_nginx_proxy.InProcessLogin", STDERR_FILENO), 0)
      << "the Python case failed; its report is above";
  EXPECT_EQ(provider->starts, 1);
  // nginx is reached over plain HTTP on its own port; without the forwarded scheme the
  // server would say https, without the prefix the path would lack /sync.
  std::smatch parts;
  const std::string callback = provider->last_redirect_uri();
  ASSERT_TRUE(std::regex_match(
      callback, parts,
      std::regex(R"(http://127\.0\.0\.1:(\d+)/sync/auth/fedi/authorize/callback)")))
      << callback;
  EXPECT_NE(parts[1].str(), std::to_string(port)) << "the callback names the server, not nginx";
}

}  // namespace
}  // namespace feruna
