#pragma once
// A deck row and its bundle as of one moment, for downloads. A bundle of at most
// kBundleRowsPerStatement rows comes in memory with its row in one statement, which sees one
// snapshot without a transaction around it (one round trip); a larger one is copied into a
// temporary file in a REPEATABLE READ transaction a slice of rows at a time, and the
// transaction ends before the download is answered. An owner's download may read the bearer
// session in the same statement.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "base/result.h"
#include "sync/model/deck_record.h"
#include "sync/model/sync_store_error.h"
#include "sync/postgres/pg_connection.h"
#include "sync/postgres/pg_spooled_bundle.h"

namespace feruna {

struct PgStoredDeck {
  DeckRecord record;
  // The bytes of a bundle read with its row, else the file a larger one was copied to; not
  // yet checked against the row's hash.
  std::variant<std::string, PgSpooledBundle> bundle;
};

// The deck with this UUID and its bundle, or none when it has no row. Errors: the checks of
// read_pg_deck_row, then stream_pg_bundle's InvalidMetadata, then spool_pg_bundle's Io.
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
