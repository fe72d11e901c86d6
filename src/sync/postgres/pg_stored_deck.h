#pragma once
// A deck row and its bundle bytes as of one moment, for downloads. A bundle of at most
// kBundleRowsPerStatement rows comes with its row in one statement, which sees one snapshot
// without a transaction around it (one round trip); a larger one is read in a REPEATABLE
// READ transaction a slice of rows at a time. An owner's download may read the bearer
// session in the same statement.

#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"
#include "sync/model/deck_record.h"
#include "sync/model/sync_store_error.h"
#include "sync/postgres/pg_connection.h"

namespace feruna {

struct PgStoredDeck {
  DeckRecord record;
  std::string bundle_bytes;
};

// The deck with this UUID and its bundle, or none when it has no row. Errors: the checks of
// read_pg_deck_row, then read_pg_bundle's InvalidMetadata.
Result<std::optional<PgStoredDeck>, SyncStoreError> read_pg_stored_deck(
    PgConnection& db, const std::string& deck_uuid);

struct PgSessionDeck {
  std::string owner_identity;
  std::optional<int64_t> last_used_at_unix_seconds;
  PgStoredDeck deck;
};

// The session of this token digest with the deck and its bundle, in one statement; none when
// either row is missing or the bundle needs more than one statement. Errors as
// read_pg_stored_deck.
Result<std::optional<PgSessionDeck>, SyncStoreError> read_pg_session_deck(
    PgConnection& db, const std::string& token_digest, const std::string& deck_uuid);

}  // namespace feruna
