/*
 * Reads a bearer session and all of its owner's decks with one LEFT JOIN, whose rows carry the
 * deck columns followed by the session's owner and last use.
 */
#include "sync/postgres/pg_session_decks.h"

#include "sync/postgres/pg_deck_rows.h"
#include "sync/stored_deck_row.h"

namespace feruna {
namespace {

constexpr int kDeckUuidColumn = 0;
// The session's columns come after the columns of deck_row_query, so their indexes start at
// kDeckRowColumnCount.
constexpr int kOwnerColumn = kDeckRowColumnCount;
constexpr int kLastUsedColumn = kDeckRowColumnCount + 1;

// The deck columns first (NULL on the one row of an owner without decks), then the session's.
std::string session_decks_sql() {
  return "SELECT d.*, s.owner_identity, s.last_used_at_unix_seconds FROM auth_sessions s "
         "LEFT JOIN (" +
         deck_row_query("FROM decks") +
         ") d ON d.owner_identity = s.owner_identity "
         "WHERE s.bearer_token = $1 ORDER BY d.deck_uuid";
}

}  // namespace

Result<std::optional<PgSessionDecks>, SyncStoreError> read_pg_session_decks(
    PgConnection& db, const std::string& token_digest) {
  static const std::string sql = session_decks_sql();
  FERUNA_TRY(auto rows, db.exec(sql, {token_digest}));
  if (rows.rows() == 0) return std::optional<PgSessionDecks>();
  PgSessionDecks found{rows.text(0, kOwnerColumn), rows.optional_integer(0, kLastUsedColumn), {}};
  // An owner without decks yields a single row whose deck columns are NULL; the loop stops at it,
  // leaving the list empty while the session is still found.
  for (int row = 0; row < rows.rows() && !rows.is_null(row, kDeckUuidColumn); ++row) {
    FERUNA_TRY(auto record, read_pg_deck_row(rows, row));
    found.decks.push_back(std::move(record));
  }
  return std::optional<PgSessionDecks>(std::move(found));
}

}  // namespace feruna
