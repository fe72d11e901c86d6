#pragma once
// Waiting on a libpq connection's socket until a deadline: the only place where the
// PostgreSQL store blocks on its server, so that every wait has an end.

#include <libpq-fe.h>

#include <chrono>

namespace feruna {

using PgDeadline = std::chrono::steady_clock::time_point;

inline PgDeadline pg_deadline_after(std::chrono::milliseconds wait) {
  return std::chrono::steady_clock::now() + wait;
}

enum class PgSocketState { Ready, TimedOut, Closed };

// Waits until the socket can be read, or also written when `writable` is set. Closed when
// the connection has no socket or polling fails.
PgSocketState wait_pg_socket(PGconn* connection, bool readable, bool writable, PgDeadline deadline);

}  // namespace feruna
