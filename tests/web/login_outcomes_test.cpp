/*
 * Checks two things. First, how the HTTP status a callback answers with maps to a login result.
 * Second, that LoginOutcomes keeps one counter per pair of browser flow and result, and renders
 * every pair as a Prometheus counter sample, including pairs that were never counted.
 */
#include "web/login_outcomes.h"

#include <gtest/gtest.h>

namespace feruna {
namespace {

// Several failure statuses collapse into ServerError, including 429 and 503, so a rate-limited
// callback is not reported as a refusal.
TEST(LoginOutcomes, ResultFollowsTheCallbackAnswer) {
  const struct {
    ResponseStatus status;
    LoginResult result;
  } cases[] = {
      {ResponseStatus::Ok, LoginResult::Completed},
      {ResponseStatus::Forbidden, LoginResult::Refused},
      {ResponseStatus::BadRequest, LoginResult::InvalidCallback},
      {ResponseStatus::BadGateway, LoginResult::InstanceError},
      {ResponseStatus::ServiceUnavailable, LoginResult::ServerError},
      {ResponseStatus::InternalServerError, LoginResult::ServerError},
      {ResponseStatus::TooManyRequests, LoginResult::ServerError},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(login_result_of(c.status), c.result) << status_code(c.status);
  }
}

TEST(LoginOutcomes, EveryFlowAndResultRenderedWithItsCount) {
  LoginOutcomes outcomes;
  outcomes.count(BrowserFlow::Registration, LoginResult::Completed);
  outcomes.count(BrowserFlow::Registration, LoginResult::Completed);
  outcomes.count(BrowserFlow::AccountDeletion, LoginResult::InstanceError);
  PrometheusText out;
  outcomes.render(out);
  const std::string& text = out.text();
  EXPECT_EQ(text.find("# HELP feruna_sync_login_outcomes_total "), 0u);
  EXPECT_NE(text.find("# TYPE feruna_sync_login_outcomes_total counter\n"), std::string::npos);
  size_t samples = 0;
  // Each sample is found as a newline followed by the metric name and an opening brace, which
  // skips the HELP and TYPE lines that begin with #.
  for (size_t at = text.find("\nferuna_sync_login_outcomes_total{"); at != std::string::npos;
       at = text.find("\nferuna_sync_login_outcomes_total{", at + 1)) {
    ++samples;
  }
  // Pairs whose count is zero are rendered too, so the number of samples equals the full product
  // of flows and results.
  EXPECT_EQ(samples, kBrowserFlowCount * kLoginResultCount);
  for (const char* sample : {
           "{flow=\"registration\",result=\"completed\"} 2\n",
           "{flow=\"account_deletion\",result=\"instance_error\"} 1\n",
           "{flow=\"device_authorization\",result=\"refused\"} 0\n",
           "{flow=\"account_deletion\",result=\"invalid_callback\"} 0\n",
           "{flow=\"registration\",result=\"server_error\"} 0\n",
       }) {
    EXPECT_NE(text.find(std::string("\nferuna_sync_login_outcomes_total") + sample),
              std::string::npos)
        << sample;
  }
}

}  // namespace
}  // namespace feruna
