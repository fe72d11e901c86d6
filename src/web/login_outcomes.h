#pragma once
// LoginOutcomes: how the browser login flows ended, counted where their callbacks answer.
// One instance per process, because the handlers are plain functions of the request;
// counting takes a relaxed atomic addition only.

#include <array>
#include <atomic>
#include <cstdint>

#include "base/prometheus_text.h"
#include "http/http_response.h"

namespace feruna {

// The flows, each ending at its OAuth callback.
enum class BrowserFlow { Registration, DeviceAuthorization, AccountDeletion };
inline constexpr size_t kBrowserFlowCount = 3;

// completed: the login is complete (or the account deleted); refused: the instance's account
// was not the one entered, is blocked or has no sync account, or the notice was not accepted;
// invalid_callback: a missing, unknown, used or foreign state or code; instance_error: the
// instance could not finish the login; server_error: the store failed.
enum class LoginResult { Completed, Refused, InvalidCallback, InstanceError, ServerError };
inline constexpr size_t kLoginResultCount = 5;

// The result a callback's answer stands for: 200 completed, 403 refused, 400 invalid
// callback, 502 instance error, any other status server error.
LoginResult login_result_of(ResponseStatus status);

class LoginOutcomes {
 public:
  // Thread-safe.
  void count(BrowserFlow flow, LoginResult result);

  // Appends feruna_sync_login_outcomes_total{flow,result}: every pair, zeros included, with
  // flow "registration", "device_authorization" or "account_deletion" and result
  // "completed", "refused", "invalid_callback", "instance_error" or "server_error".
  void render(PrometheusText& out) const;

 private:
  std::array<std::atomic<uint64_t>, kBrowserFlowCount * kLoginResultCount> counts_{};
};

// The process's instance.
LoginOutcomes& login_outcomes();

// Counts the callback answer `response` of `flow` in login_outcomes() and returns it.
HttpResponse counted_login_answer(BrowserFlow flow, HttpResponse response);

}  // namespace feruna
