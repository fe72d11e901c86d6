#pragma once
// One connection thread: read one request, route it, write the answer, close.

#include <optional>
#include <string>

#include "base/unique_fd.h"
#include "server/body_budget.h"
#include "server/client_address.h"
#include "server/connection_limits.h"
#include "server/request_accounting.h"
#include "sync/sync_state.h"

namespace feruna {

inline constexpr int kReadTimeoutSeconds = 300;
inline constexpr int kWriteTimeoutSeconds = 60;

// Sets the 60 s write time-out and reads the head within the head time-out (each read at
// most 300 s). Then matches the route; the body limit is the row's (BodyUse): a body over it
// is too large (413); an upload's body must also fit `budget`'s capacity, a form's
// kMaxSmallBodyBytes. The row's head check answers before any body byte is read. An upload
// reserves its declared length from `budget` (body_budget_busy_response when it does not
// fit); other bodies reserve nothing. A client that sent "Expect: 100-continue" gets "HTTP/1.1
// 100 Continue" before its body is read, never before a refusal, and a row that ignores
// bodies answers it from the head alone. Otherwise the whole body must arrive within the body
// time-out (each read at most 300 s); a row that ignores it reads it without keeping it. A
// read error is answered through read_error_response without routing. The reservation is
// given back however the request ends. A failed write is logged as "could not write HTTP
// response: {error}". Every answer, written or not, is reported to `accounting` (before the
// failed write's line); a failure of the server's side gets its failure_log_line before
// the answer is written. After answering a request whose body did not arrive in full (not for
// a time-out), it lingers (lingering_close.h) so the peer can read the answer.
void serve_connection(UniqueFd socket, SyncState& state, const ClientAddressTrust& trust,
                      const ConnectionLimits& limits, BodyBudget& budget,
                      RequestAccounting& accounting);

}  // namespace feruna
