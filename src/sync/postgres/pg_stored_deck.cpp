#include "sync/postgres/pg_stored_deck.h"

#include "sync/postgres/pg_bundle_chunks.h"
#include "sync/postgres/pg_bytea_array.h"
#include "sync/postgres/pg_deck_rows.h"
#include "sync/postgres/pg_transaction.h"
#include "sync/stored_deck_row.h"

namespace feruna {
namespace {

constexpr int kByteCountColumn = kDeckRowColumnCount;
constexpr int kBytesColumn = kDeckRowColumnCount + 1;
constexpr int kOwnerColumn = kDeckRowColumnCount + 2;
constexpr int kLastUsedColumn = kDeckRowColumnCount + 3;

// One row: the deck columns, the byte count and, only when the whole bundle fits, its rows as
// one bytea[] in order (else NULL). The index on (deck_uuid, chunk_index) yields them in
// order, so the database neither sorts nor joins them. `session` adds the session's columns,
// and no row without it.
std::string one_statement_sql(bool session) {
  return "SELECT d.*, b.byte_count, CASE WHEN b.byte_count <= $2 THEN ARRAY(SELECT c.bytes "
         "FROM deck_bundle_chunks c WHERE c.deck_uuid = $1 ORDER BY c.chunk_index) END" +
         std::string(session ? ", s.owner_identity, s.last_used_at_unix_seconds" : "") + " FROM (" +
         deck_row_query("FROM decks WHERE deck_uuid = $1") + ") d " +
         (session ? "JOIN auth_sessions s ON s.bearer_token = $3 " : "") +
         "LEFT JOIN deck_bundles b ON b.deck_uuid = d.deck_uuid";
}

// The deck and its bundle from the row of one_statement_sql; none when the bundle did not
// fit. Rows past the byte count are not appended: the bundle is then incomplete.
Result<std::optional<PgStoredDeck>, SyncStoreError> stored_deck_of(const PgResult& rows,
                                                                   const std::string& deck_uuid) {
  FERUNA_TRY(auto record, read_pg_deck_row(rows, 0));
  if (rows.is_null(0, kByteCountColumn)) return make_err(pg_bundle_missing(deck_uuid));
  const int64_t expected = rows.integer(0, kByteCountColumn);
  if (expected > kLargestOneStatementBundle) return std::optional<PgStoredDeck>();
  if (expected < 0) return make_err(pg_bundle_incomplete(deck_uuid));
  std::string bytes;
  bytes.reserve(static_cast<size_t>(expected));
  int64_t seen = 0;
  if (!rows.is_null(0, kBytesColumn)) {
    FERUNA_RETURN_IF_ERROR(for_each_pg_bytea_element(
        rows.raw(0, kBytesColumn), [&](std::string_view row) -> Result<Unit, SyncStoreError> {
          seen += static_cast<int64_t>(row.size());
          if (seen <= expected) bytes.append(row);
          return Unit{};
        }));
  }
  if (seen != expected) return make_err(pg_bundle_incomplete(deck_uuid));
  return std::optional<PgStoredDeck>(PgStoredDeck{std::move(record), std::move(bytes)});
}

Result<std::optional<PgStoredDeck>, SyncStoreError> read_in_snapshot(PgConnection& db,
                                                                     const std::string& deck_uuid) {
  return pg_transaction<std::optional<PgStoredDeck>>(
      db, "BEGIN ISOLATION LEVEL REPEATABLE READ, READ ONLY",
      [&](PgConnection& tx) -> Result<std::optional<PgStoredDeck>, SyncStoreError> {
        FERUNA_TRY(auto found, lookup_pg_deck(tx, deck_uuid));
        if (!found) return std::optional<PgStoredDeck>();
        FERUNA_TRY(auto spooled, spool_pg_bundle(tx, deck_uuid));
        return std::optional<PgStoredDeck>(PgStoredDeck{std::move(*found), std::move(spooled)});
      });
}

}  // namespace

Result<std::optional<PgStoredDeck>, SyncStoreError> read_pg_stored_deck(
    PgConnection& db, const std::string& deck_uuid) {
  static const std::string sql = one_statement_sql(false);
  FERUNA_TRY(auto rows,
             db.exec(sql, {deck_uuid, kLargestOneStatementBundle}, /*binary_result=*/true));
  if (rows.rows() == 0) return std::optional<PgStoredDeck>();
  FERUNA_TRY(auto stored, stored_deck_of(rows, deck_uuid));
  if (!stored) return read_in_snapshot(db, deck_uuid);
  return stored;
}

Result<std::optional<PgSessionDeck>, SyncStoreError> read_pg_session_deck(
    PgConnection& db, const std::string& token_digest, const std::string& deck_uuid) {
  static const std::string sql = one_statement_sql(true);
  FERUNA_TRY(auto rows, db.exec(sql, {deck_uuid, kLargestOneStatementBundle, token_digest},
                                /*binary_result=*/true));
  if (rows.rows() == 0) return std::optional<PgSessionDeck>();
  FERUNA_TRY(auto stored, stored_deck_of(rows, deck_uuid));
  if (!stored) return std::optional<PgSessionDeck>();
  return std::optional<PgSessionDeck>(PgSessionDeck{
      rows.text(0, kOwnerColumn), rows.optional_integer(0, kLastUsedColumn), std::move(*stored)});
}

}  // namespace feruna
