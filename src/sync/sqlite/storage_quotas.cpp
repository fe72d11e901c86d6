/*
 * Answers the quota rules' usage questions from recorded stored bytes: one owner's deck count and
 * bytes, and the server-wide total, all through the object's connection.
 */
#include "sync/sqlite/storage_quotas.h"

#include "base/saturating_add.h"
#include "sync/sqlite/sqlite_sync_store.h"
#include "sync/sqlite/stored_bytes.h"

namespace feruna {

Result<uint64_t, SyncStoreError> SqliteStoredUsage::owner_deck_count() {
  return feruna::owner_deck_count(db_, owner_);
}

Result<uint64_t, SyncStoreError> SqliteStoredUsage::owner_stored_bytes() {
  return feruna::owner_stored_bytes(db_, owner_);
}

// Server usage is every deck's recorded bytes plus the bundle root's own files, summed with
// saturating_add.
Result<uint64_t, SyncStoreError> SqliteStoredUsage::server_stored_bytes() {
  FERUNA_TRY(auto decks, all_stored_bytes(db_));
  FERUNA_TRY(auto metadata, bundles_.root_file_bytes());
  return saturating_add(decks, metadata);
}

}  // namespace feruna
