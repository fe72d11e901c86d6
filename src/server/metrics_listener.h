#pragma once
// The metrics listener: a second TCP listener, on its own thread, that answers only
// GET /metrics. It never shares the public listener, so the metrics stay private to the
// address the operator chose.

#include <memory>

#include "base/unique_fd.h"
#include "server/body_budget.h"
#include "server/request_accounting.h"
#include "server/request_permits.h"
#include "sync/sync_state.h"

namespace feruna {

// Each request must arrive, and its answer be taken, within this many seconds.
inline constexpr int kMetricsTimeoutSeconds = 10;

// What the page is made from, shared with the public listener's threads.
struct MetricsListenerSources {
  std::shared_ptr<SyncState> state;
  std::shared_ptr<const RequestAccounting> accounting;
  std::shared_ptr<const RequestPermits> permits;  // the accept loop's
  std::shared_ptr<const BodyBudget> budget;       // the accept loop's
};

// Starts a detached thread that accepts on `listener` forever and serves one connection at
// a time: the head is read (no body is accepted), metrics_answer gives the answer, with
// the process statistics, the load of the permits and the budget and the store's counts
// read at that moment; read errors get read_error_response. Failures are logged as "could
// not accept metrics connection: {error}" and "could not write metrics response: {error}".
// False when the thread cannot be started.
bool start_metrics_listener(UniqueFd listener, MetricsListenerSources sources);

}  // namespace feruna
