#pragma once
// read_pg_session_decks: a bearer session and its owner's decks in one statement, so that an
// owner's deck listing costs one round trip to the database instead of two.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "sync/model/deck_record.h"
#include "sync/model/sync_store_error.h"
#include "sync/postgres/pg_connection.h"

namespace feruna {

struct PgSessionDecks {
  std::string owner_identity;
  std::optional<int64_t> last_used_at_unix_seconds;
  std::vector<DeckRecord> decks;  // ascending deck UUID
};

// The session of this token digest with every deck of its owner; none when no session has
// it. Errors: the checks of read_pg_deck_row.
Result<std::optional<PgSessionDecks>, SyncStoreError> read_pg_session_decks(
    PgConnection& db, const std::string& token_digest);

}  // namespace feruna
