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
#include "sync/upload_quotas.h"

namespace feruna {

// Row `row` of a result whose first columns are kDeckRowColumnNames (text or binary form),
// checked by deck_record_from_row.
Result<DeckRecord, SyncStoreError> read_pg_deck_row(const PgResult& rows, int row);

// Runs deck_row_query(`from_clause`) with an optional $1 and converts every row with
// deck_record_from_row; the first failing row fails the whole query.
Result<std::vector<DeckRecord>, SyncStoreError> query_pg_decks(
    PgConnection& db, std::string_view from_clause, const std::optional<std::string>& parameter);

// The deck with this UUID, or none.
Result<std::optional<DeckRecord>, SyncStoreError> lookup_pg_deck(PgConnection& db,
                                                                 const std::string& deck_uuid);

// The owner's deck count and stored bundle bytes, computed in SQL through the owner's index.
Result<uint64_t, SyncStoreError> pg_owner_deck_count(PgConnection& db, const std::string& owner);
Result<uint64_t, SyncStoreError> pg_owner_stored_bytes(PgConnection& db, const std::string& owner);
// Every stored bundle's bytes: the running total the triggers keep, one row.
Result<uint64_t, SyncStoreError> pg_total_stored_bytes(PgConnection& db);

// The usage the quota rules judge, read by the functions above on the caller's connection.
class PgStoredUsage : public StoredUsage {
 public:
  PgStoredUsage(PgConnection& db, const std::string& owner) : db_(db), owner_(owner) {}

  Result<uint64_t, SyncStoreError> owner_deck_count() override {
    return pg_owner_deck_count(db_, owner_);
  }
  Result<uint64_t, SyncStoreError> owner_stored_bytes() override {
    return pg_owner_stored_bytes(db_, owner_);
  }
  Result<uint64_t, SyncStoreError> server_stored_bytes() override {
    return pg_total_stored_bytes(db_);
  }

 private:
  PgConnection& db_;
  const std::string& owner_;
};

}  // namespace feruna
