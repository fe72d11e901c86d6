#pragma once
// One connection thread: read one request, route it, write the answer, close.

#include <optional>
#include <string>

#include "base/unique_fd.h"
#include "server/body_budget.h"
#include "server/connection_limits.h"
#include "server/request_accounting.h"
#include "sync/sync_state.h"

namespace feruna {

inline constexpr int kReadTimeoutSeconds = 300;
inline constexpr int kWriteTimeoutSeconds = 60;

// Sets the 60 s write time-out and reads the head within the head time-out (each read at
// most 300 s); a body larger than `budget`'s capacity is too large (413). The declared body
// length is reserved from `budget` before the body is read: when it does not fit, the
// request is answered busy (request_limit_busy_response) unread. The body is read with the
// 300 s read time-out. A read error is answered through read_error_response without
// routing. Then sets the client address, routes, writes the answer and closes the socket;
// the reservation is given back however the request ends. A failed write is logged as
// "could not write HTTP response: {error}". Every answer, written or not, is reported to
// `accounting` (before the failed write's line). After refusing a request it did not read
// to its end (not for a time-out), it lingers (lingering_close.h) so the peer can read the
// answer.
void serve_connection(UniqueFd socket, SyncState& state,
                      const std::optional<std::string>& trusted_header,
                      const ConnectionLimits& limits, BodyBudget& budget,
                      RequestAccounting& accounting);

}  // namespace feruna
