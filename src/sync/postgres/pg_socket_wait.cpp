/*
 * Polls a libpq connection's socket and works out the milliseconds left before each poll, so that
 * retries after EINTR never stretch the deadline.
 */
#include "sync/postgres/pg_socket_wait.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace feruna {

PgSocketState wait_pg_socket(PGconn* connection, bool readable, bool writable,
                             PgDeadline deadline) {
  const int socket = PQsocket(connection);
  if (socket < 0) return PgSocketState::Closed;
  const short events = static_cast<short>((readable ? POLLIN : 0) | (writable ? POLLOUT : 0));
  for (;;) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Rounding up turns 0.4 ms left into 1, not 0; only a passed deadline gives 0, the one case in
    // which a poll timeout counts as TimedOut.
    const int wait_ms = static_cast<int>(std::clamp<int64_t>(left.count(), 0, INT_MAX));
    pollfd entry{socket, events, 0};
    const int ready = poll(&entry, 1, wait_ms);
    if (ready > 0) return PgSocketState::Ready;
    if (ready < 0 && errno != EINTR) return PgSocketState::Closed;
    if (ready == 0 && wait_ms == 0) return PgSocketState::TimedOut;
  }
}

}  // namespace feruna
