/*
 * Counts how each browser login flow ended and writes the counts as Prometheus text. A callback
 * passes its answer through counted_login_answer, which maps the status to a result and adds one
 * to a single cell of a flat counter table. The table is held by one process-wide object, and
 * render reads every cell of it.
 */
#include "web/login_outcomes.h"

#include <string_view>

namespace feruna {

namespace {

// Indexed by enum value, so these names must stay in BrowserFlow order, and the next array in
// LoginResult order.
constexpr std::array<std::string_view, kBrowserFlowCount> kFlowNames = {
    "registration", "device_authorization", "account_deletion"};
constexpr std::array<std::string_view, kLoginResultCount> kResultNames = {
    "completed", "refused", "invalid_callback", "instance_error", "server_error"};

}  // namespace

LoginResult login_result_of(ResponseStatus status) {
  switch (status) {
    case ResponseStatus::Ok:
      return LoginResult::Completed;
    case ResponseStatus::Forbidden:
      return LoginResult::Refused;
    case ResponseStatus::BadRequest:
      return LoginResult::InvalidCallback;
    case ResponseStatus::BadGateway:
      return LoginResult::InstanceError;
    default:
      return LoginResult::ServerError;
  }
}

void LoginOutcomes::count(BrowserFlow flow, LoginResult result) {
  // Row-major cell: flow times five plus result. For example, AccountDeletion (2) with ServerError
  // (4) is cell 14, the last of fifteen.
  counts_[static_cast<size_t>(flow) * kLoginResultCount + static_cast<size_t>(result)].fetch_add(
      1, std::memory_order_relaxed);
}

void LoginOutcomes::render(PrometheusText& out) const {
  out.family("feruna_sync_login_outcomes_total", "counter",
             "Browser login flows that reached their callback, by flow and result.");
  for (size_t flow = 0; flow < kBrowserFlowCount; ++flow) {
    for (size_t result = 0; result < kLoginResultCount; ++result) {
      out.sample("feruna_sync_login_outcomes_total",
                 {{"flow", kFlowNames[flow]}, {"result", kResultNames[result]}},
                 counts_[flow * kLoginResultCount + result].load(std::memory_order_relaxed));
    }
  }
}

LoginOutcomes& login_outcomes() {
  // A function-local static, built on first use in a thread-safe way and shared by every caller.
  static LoginOutcomes outcomes;
  return outcomes;
}

HttpResponse counted_login_answer(BrowserFlow flow, HttpResponse response) {
  login_outcomes().count(flow, login_result_of(response.status));
  return response;
}

}  // namespace feruna
