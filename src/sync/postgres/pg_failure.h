#pragma once
// How the PostgreSQL store judges its failures. What waiting and trying again can cure is
// Busy (a SyncStoreError::busy_database, answered 503 with retry-after); the rest stays an
// internal failure. Texts for clients are fixed or the server's one-line primary message;
// libpq's own details (socket paths, host names) go to standard error only.

#include <libpq-fe.h>

#include <string>
#include <string_view>

#include "sync/model/sync_store_error.h"

namespace feruna {

// Serialisation failure (40001), deadlock (40P01), lock not available (55P03, lock_timeout),
// query cancelled (57014, statement_timeout), too many connections (53300), any connection
// exception (class 08), and a server shutting down, crashing or starting (57P01 to 57P03).
bool pg_sqlstate_is_busy(std::string_view sqlstate);

// `message` on one line: each run of line breaks, tabs and spaces becomes one space, and
// none is left at either end.
std::string pg_one_line(std::string_view message);

// Writes "feruna-sync-server postgresql: {detail on one line}" to standard error.
void report_pg_failure(std::string_view detail);

// The error of a statement whose result failed: Busy "lost the connection to PostgreSQL:
// {libpq message}" when the connection broke, Busy with the server's primary message for a
// busy SQLSTATE, otherwise Database with that message (libpq's, on one line, when the
// server sent none).
SyncStoreError pg_result_error(const PGresult* result, PGconn* connection);

// Busy "lost the connection to PostgreSQL: {libpq message}", for a connection that broke
// while no result was at hand.
SyncStoreError pg_lost_connection_error(PGconn* connection);

}  // namespace feruna
