#pragma once
// The usage the quota rules (upload_quotas.h) judge, read from the stored bytes the database
// records, inside the caller's transaction.

#include <cstdint>
#include <string>

#include "base/result.h"
#include "sync/bundle_tree/bundle_store.h"
#include "sync/model/sync_store_error.h"
#include "sync/sqlite/sqlite_connection.h"
#include "sync/upload_quotas.h"

namespace feruna {

// The owner's deck count and recorded bytes; the server's are every deck's recorded bytes
// (their running total) plus the root's own files.
class SqliteStoredUsage : public StoredUsage {
 public:
  SqliteStoredUsage(SqliteConnection& db, const BundleStore& bundles, const std::string& owner)
      : db_(db), bundles_(bundles), owner_(owner) {}

  Result<uint64_t, SyncStoreError> owner_deck_count() override;
  Result<uint64_t, SyncStoreError> owner_stored_bytes() override;
  Result<uint64_t, SyncStoreError> server_stored_bytes() override;

 private:
  SqliteConnection& db_;
  const BundleStore& bundles_;
  const std::string& owner_;
};

}  // namespace feruna
