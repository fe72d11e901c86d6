// The browser flows in a real browser: the accept loop runs here over an OAuth provider that
// contacts nobody and sends the browser to an authorisation page the Python case serves as
// the instance, on another site; nginx with contrib/nginx/ sits in front, and headless
// Chromium plays the user's and other browsers (test_browser_pages.InProcessFlows).

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "server/listener.h"
#include "support/python_cases.h"
#include "support/scripted_oauth_provider.h"
#include "sync/memory/memory_store.h"

namespace feruna {
namespace {

// A loopback port nothing listens on now, for the Python case's instance.
int free_port() {
  Result<UniqueFd, std::string> probe = bind_listener("127.0.0.1:0");
  return probe ? testing_support::bound_port(probe->get()) : -1;
}

TEST(BrowserFlows, EachFlowFinishesOnlyInTheBrowserThatStartedIt) {
  if (access("/usr/sbin/nginx", X_OK) != 0) GTEST_SKIP() << "nginx is not installed";
  const int instance_port = free_port();
  ASSERT_GT(instance_port, 0);
  auto provider = std::make_shared<testing_support::ScriptedOAuthProvider>();
  // "localhost" and the 127.0.0.1 of nginx are two sites to the browser.
  provider->authorize_endpoint =
      "http://localhost:" + std::to_string(instance_port) + "/oauth/authorize";
  PrivacyNoticeConfig domestic;
  domestic.service_mode = ServiceMode::Domestic;
  auto state = std::make_shared<SyncState>(std::make_unique<MemorySyncStore>(), SyncLimits{},
                                           domestic, provider);
  const int port = testing_support::serve_in_background(state);
  ASSERT_GT(port, 0);

  setenv("FERUNA_E2E_FLOWS_PORT", std::to_string(port).c_str(), 1);
  setenv("FERUNA_E2E_INSTANCE_PORT", std::to_string(instance_port).c_str(), 1);
  EXPECT_EQ(testing_support::run_python_cases("test_browser_pages.InProcessFlows", STDERR_FILENO),
            0)
      << "the Python case failed; its report is above";
}

}  // namespace
}  // namespace feruna
