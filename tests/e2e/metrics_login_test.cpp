// Login outcomes on the metrics page: the shipped binary only talks to public instances, so
// the accept loop and the metrics listener run here over an OAuth provider that contacts
// nobody, and Python drives the flows over plain HTTP and reads the page with Prometheus's
// parser (test_access_log_and_metrics.InProcessLoginOutcomes).

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "server/metrics_listener.h"
#include "support/python_cases.h"
#include "support/scripted_oauth_provider.h"
#include "sync/memory/memory_store.h"

namespace feruna {
namespace {

TEST(MetricsLogin, EachCallbackAnswerIsCountedByFlowAndResult) {
  auto provider = std::make_shared<testing_support::ScriptedOAuthProvider>();
  PrivacyNoticeConfig domestic;
  domestic.service_mode = ServiceMode::Domestic;
  auto state = std::make_shared<SyncState>(std::make_unique<MemorySyncStore>(), SyncLimits{},
                                           domestic, provider);
  auto accounting = std::make_shared<RequestAccounting>(false);
  auto permits = std::make_shared<RequestPermits>(64);
  auto budget = std::make_shared<BodyBudget>(ConnectionLimits{}.max_buffered_body_bytes);
  Result<UniqueFd, std::string> metrics = bind_listener("127.0.0.1:0");
  Result<UniqueFd, std::string> serving = bind_listener("127.0.0.1:0");
  ASSERT_TRUE(metrics && serving);
  const int metrics_port = testing_support::bound_port(metrics->get());
  const int port = testing_support::bound_port(serving->get());
  ASSERT_TRUE(
      start_metrics_listener(std::move(metrics).value(), {state, accounting, permits, budget}));
  // Serves for the rest of the test run, like serve_in_background.
  auto listener = std::make_shared<UniqueFd>(std::move(serving).value());
  std::thread([listener, state, permits, accounting, budget] {
    accept_loop(*listener, -1, state, permits, ClientAddressTrust{}, {}, accounting, budget);
  }).detach();

  setenv("FERUNA_E2E_LOGIN_PORT", std::to_string(port).c_str(), 1);
  setenv("FERUNA_E2E_LOGIN_METRICS_PORT", std::to_string(metrics_port).c_str(), 1);
  EXPECT_EQ(testing_support::run_python_cases("test_access_log_and_metrics.InProcessLoginOutcomes",
                                              STDERR_FILENO),
            0)
      << "the Python case failed; its report is above";
}

}  // namespace
}  // namespace feruna
