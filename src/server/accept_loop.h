#pragma once
// The accept loop: connections are accepted and served by accepting threads
// (accepting_threads.h) while the calling thread waits for the stop.

#include <memory>
#include <optional>
#include <string>

#include "base/unique_fd.h"
#include "server/body_budget.h"
#include "server/busy_response.h"
#include "server/client_address.h"
#include "server/connection_limits.h"
#include "server/request_accounting.h"
#include "server/request_permits.h"
#include "sync/sync_state.h"

namespace feruna {

// Serves until `stop` (a descriptor, -1 for none) becomes readable. Then it marks the state
// as stopping, makes the accepting threads stop taking connections, takes the connections
// already waiting in the listen queue (their clients sent before the stop, so they are
// served, each on a thread of its own) and returns; the threads serving connections carry
// on and give their permits back as they finish. Should no accepting thread start, this
// thread accepts and hands each connection to a thread of its own (connection_threads.h).
// A connection beyond the permits, or one taken after the stop whose thread cannot be
// started, gets request_limit_busy_response() without its request being read.
// Failures are logged as "could not accept connection: {error}" and
// "could not write busy HTTP response: {error}". Every connection is served under `limits`,
// its body drawn from `budget` (when null, one of limits.max_buffered_body_bytes of the
// loop's own). Every answer, the busy ones included, is reported to `accounting`.
void accept_loop(
    const UniqueFd& listener, int stop, std::shared_ptr<SyncState> state,
    std::shared_ptr<RequestPermits> permits, ClientAddressTrust trust, ConnectionLimits limits = {},
    std::shared_ptr<RequestAccounting> accounting = std::make_shared<RequestAccounting>(false),
    std::shared_ptr<BodyBudget> budget = nullptr);

}  // namespace feruna
