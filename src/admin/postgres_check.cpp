/*
 * Reads status figures and checks stored decks in a PostgreSQL store, each time inside a read-only
 * REPEATABLE READ transaction opened through pg_transaction with kSnapshot. read_postgres_status
 * reads every figure in one snapshot. check_postgres_storage first compares the kept figures with
 * the rows in one snapshot, then checks each listed deck in a snapshot of its own. Problems in the
 * data become message lines; only database failures end a command with an error.
 */
#include "admin/postgres_check.h"

#include <algorithm>
#include <optional>

#include "admin/kept_figures.h"
#include "admin/progress_line.h"
#include "admin/storage_check.h"
#include "sync/postgres/pg_bundle_chunks.h"
#include "sync/postgres/pg_bundle_view.h"
#include "sync/postgres/pg_deck_rows.h"
#include "sync/postgres/pg_kept_counts.h"
#include "sync/postgres/pg_schema.h"
#include "sync/postgres/pg_transaction.h"

namespace feruna {
namespace {

// Every transaction here uses it, so each one sees a single consistent snapshot and cannot write.
constexpr std::string_view kSnapshot = "BEGIN ISOLATION LEVEL REPEATABLE READ, READ ONLY";

Result<StorageStatus, SyncStoreError> read_figures(PgConnection& db) {
  StorageStatus status;
  // The schema is checked again inside the snapshot, and that check yields the version the status
  // reports.
  FERUNA_TRY(status.schema_version, require_current_postgres_schema(db));
  FERUNA_TRY(auto accounts, db.exec(kAccountCountQuery));
  status.accounts = accounts.integer(0, 0);
  FERUNA_TRY(auto kept, read_pg_kept_counts(db));
  status.decks = static_cast<int64_t>(kept.decks);
  status.sessions = static_cast<int64_t>(kept.sessions);
  status.bundle_bytes = kept.stored_bytes;
  FERUNA_TRY(auto size, db.exec("SELECT pg_database_size(current_database())"));
  // A negative result is clamped to 0 before the unsigned cast, so it cannot wrap to a huge byte
  // count.
  status.storage_bytes = static_cast<uint64_t>(std::max<int64_t>(size.integer(0, 0), 0));
  return status;
}

// Whether the deck's chunk rows add up to its recorded byte count, in whole rows.
Result<std::optional<std::string>, SyncStoreError> chunk_rows_problem(PgConnection& tx,
                                                                      const std::string& uuid) {
  // The LEFT JOIN keeps a bundle that has no chunk rows, with a count of 0 and a sum of 0; no
  // result row means no deck_bundles row.
  FERUNA_TRY(auto sums,
             tx.exec("SELECT b.byte_count, COUNT(c.chunk_index), COALESCE(SUM(length(c.bytes)), 0) "
                     "FROM deck_bundles b LEFT JOIN deck_bundle_chunks c "
                     "ON c.deck_uuid = b.deck_uuid WHERE b.deck_uuid = $1 GROUP BY b.byte_count",
                     {uuid}));
  if (sums.rows() == 0)
    return std::optional<std::string>("stored bundle of " + uuid + " is missing");
  const int64_t recorded = sums.integer(0, 0);
  const int64_t rows = sums.integer(0, 1);
  const int64_t bytes = sums.integer(0, 2);
  const auto row_bytes = static_cast<int64_t>(kBundleRowBytes);
  // If kBundleRowBytes were 4, then 10 recorded bytes would need (10+3)/4 = 3 rows, and 10 bytes
  // in 2 rows or 9 bytes in 3 rows would both fail; 0 recorded bytes need 0 rows.
  if (bytes == recorded && rows == (recorded + row_bytes - 1) / row_bytes) {
    return std::optional<std::string>();
  }
  return std::optional<std::string>("stored bundle rows of deck " + uuid + " do not add up: " +
                                    std::to_string(rows) + " rows of " + std::to_string(bytes) +
                                    " bytes for " + std::to_string(recorded) + " recorded bytes");
}

Result<std::optional<std::string>, SyncStoreError> deck_problem(PgConnection& tx,
                                                                const std::string& uuid) {
  // InvalidMetadata from reading the row becomes a problem of this deck; any other error aborts
  // the check.
  auto decks = query_pg_decks(tx, "FROM decks WHERE deck_uuid = $1", uuid);
  if (!decks && decks.error().kind() == SyncStoreError::Kind::InvalidMetadata) {
    return std::optional<std::string>("invalid deck row " + uuid + ": " + decks.error().message());
  }
  if (!decks) return make_err(std::move(decks).error());
  if (decks->empty()) return std::optional<std::string>();  // deleted meanwhile
  // Chunk rows are checked first, so the bundle is read only when its rows add up.
  FERUNA_TRY(auto rows, chunk_rows_problem(tx, uuid));
  if (rows) return rows;
  auto bundle = read_pg_bundle_view(tx, uuid);
  if (!bundle && bundle.error().kind() == SyncStoreError::Kind::InvalidMetadata) {
    return std::optional<std::string>(bundle.error().message());
  }
  if (!bundle) return make_err(std::move(bundle).error());
  return stored_bytes_problem(decks->front(), bundle->bytes(), "");
}

// The kept figures against the rows, in one snapshot, which the triggers keep consistent.
Result<std::vector<std::string>, SyncStoreError> kept_figures_problems(PgConnection& tx) {
  FERUNA_TRY(auto kept, read_pg_kept_counts(tx));
  FERUNA_TRY(auto found, tx.exec("SELECT (SELECT COUNT(*) FROM decks), "
                                 "(SELECT COUNT(*) FROM auth_sessions), "
                                 "(SELECT COALESCE(SUM(byte_count), 0) FROM deck_bundles)"));
  const auto figure = [&](int column) {
    // Counts are clamped at 0 before they become uint64_t, as in read_figures.
    return static_cast<uint64_t>(std::max<int64_t>(found.integer(0, column), 0));
  };
  return kept_figure_problems(kept, StoreCounts{figure(0), figure(1), figure(2)});
}

Result<std::vector<std::string>, SyncStoreError> check_decks(PgConnection& db) {
  // The deck list is read outside any snapshot; a deck deleted before its own snapshot is found
  // absent and skipped.
  FERUNA_TRY(auto found, db.exec("SELECT deck_uuid FROM decks ORDER BY deck_uuid"));
  std::vector<std::string> problems;
  ProgressLine progress("check: decks", static_cast<size_t>(found.rows()));
  for (int row = 0; row < found.rows(); ++row) {
    const std::string uuid = found.text(row, 0);
    // A database error in any deck's transaction ends the whole check and discards the problems
    // already gathered.
    FERUNA_TRY(auto problem,
               pg_transaction<std::optional<std::string>>(
                   db, kSnapshot, [&](PgConnection& tx) { return deck_problem(tx, uuid); }));
    if (problem) problems.push_back(std::move(*problem));
    progress.advance();
  }
  return problems;
}

}  // namespace

Result<PgConnection, std::string> connect_postgres_store(const std::string& url) {
  auto db = PgConnection::connect(url);
  if (!db) return make_err(db.error().message());
  // The schema is checked once at connect, so both commands refuse an outdated schema before
  // opening any transaction.
  if (auto schema = require_current_postgres_schema(db.value()); !schema) {
    return make_err(schema.error().message());
  }
  return std::move(db).value();
}

Result<StorageStatus, std::string> read_postgres_status(const std::string& url) {
  FERUNA_TRY(auto db, connect_postgres_store(url));
  auto status = pg_transaction<StorageStatus>(db, kSnapshot, read_figures);
  if (!status) return make_err(status.error().message());
  return std::move(status).value();
}

Result<std::vector<std::string>, std::string> check_postgres_storage(const std::string& url) {
  FERUNA_TRY(auto db, connect_postgres_store(url));
  auto problems = pg_transaction<std::vector<std::string>>(db, kSnapshot, kept_figures_problems);
  if (!problems) return make_err(problems.error().message());
  // The kept figures are compared before the decks are walked, so their lines come first.
  auto decks = check_decks(db);
  if (!decks) return make_err(decks.error().message());
  for (std::string& problem : decks.value()) problems->push_back(std::move(problem));
  return std::move(problems).value();
}

}  // namespace feruna
