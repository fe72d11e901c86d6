#pragma once
// Reading rows of the PostgreSQL decks table into DeckRecords, with the checks and error
// texts every SQL store applies (stored_deck_row.h).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "sync/model/deck_record.h"
#include "sync/model/sync_store_error.h"
#include "sync/postgres/pg_connection.h"

namespace feruna {

// Runs deck_row_query(`from_clause`) with an optional $1 and converts every row with
// deck_record_from_row; the first failing row fails the whole query.
Result<std::vector<DeckRecord>, SyncStoreError> query_pg_decks(
    PgConnection& db, std::string_view from_clause, const std::optional<std::string>& parameter);

// The deck with this UUID, or none.
Result<std::optional<DeckRecord>, SyncStoreError> lookup_pg_deck(PgConnection& db,
                                                                 const std::string& deck_uuid);

// The owner's deck count and stored bundle bytes, computed in SQL.
Result<uint64_t, SyncStoreError> pg_owner_deck_count(PgConnection& db, const std::string& owner);
Result<uint64_t, SyncStoreError> pg_owner_stored_bytes(PgConnection& db, const std::string& owner);
// Every stored bundle's bytes.
Result<uint64_t, SyncStoreError> pg_total_stored_bytes(PgConnection& db);

}  // namespace feruna
