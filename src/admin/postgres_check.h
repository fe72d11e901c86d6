#pragma once
// `status` and `check` on the PostgreSQL store, beside running servers. Both refuse a
// database without the current schema (require_current_postgres_schema) and never write.

#include <string>
#include <vector>

#include "admin/storage_status.h"
#include "base/result.h"
#include "sync/postgres/pg_connection.h"

namespace feruna {

// A connection to the database at `url`, refused unless its schema is the current one.
// Errors: "could not connect to PostgreSQL: ...", those of require_current_postgres_schema.
Result<PgConnection, std::string> connect_postgres_store(const std::string& url);

// The figures of one read-only snapshot; decks, sessions and bundle bytes (the stored bundles'
// byte counts) are the kept figures (pg_kept_counts.h), so they cost no scan, and
// storage bytes the whole database's size on disk (pg_database_size), indexes and row
// overhead included. Errors: the database's, with connection errors as
// "could not connect to PostgreSQL: ...".
Result<StorageStatus, std::string> read_postgres_status(const std::string& url);

// One line per problem, each deck read in a read-only snapshot of its own (so a deck that an
// upload or deletion changes meanwhile is seen whole or not at all), one bundle read at a time,
// a large one from a mapped copy (pg_bundle_view.h):
//   "running total mismatch for ..." (kept_figures.h; the kept deck and session counts and
//     running total of the stored bytes against the rows, in one snapshot before the decks)
//   "invalid deck row {uuid}: {reason}"
//   "stored bundle rows of deck {uuid} do not add up: {rows} rows of {bytes} bytes for
//     {recorded} recorded bytes"
//   "stored bundle of {uuid} is missing" / "... is incomplete"
//   "bundle hash mismatch for deck {uuid}: recorded {hash}, actual {hash}"
//   "content hash mismatch for deck {uuid}: ..." and "content hash of deck {uuid} cannot be
//     derived: ..." as check_storage words them.
Result<std::vector<std::string>, std::string> check_postgres_storage(const std::string& url);

}  // namespace feruna
