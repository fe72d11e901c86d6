#include "sync/sqlite/storage_quotas.h"

#include "base/saturating_add.h"
#include "sync/deck_rules.h"
#include "sync/sqlite/stored_bytes.h"

namespace feruna {

namespace {

SyncStoreError quota_rejected(UploadRejection rejection) {
  return SyncStoreError::upload_rejected(std::move(rejection));
}

}  // namespace

Result<Unit, SyncStoreError> check_storage_quotas(SqliteConnection& db, const BundleStore& bundles,
                                                  const std::string& owner, uint64_t n,
                                                  const SyncLimits& limits) {
  if (limits.max_storage_bytes_per_owner) {
    FERUNA_TRY(auto used, owner_stored_bytes(db, owner));
    FERUNA_RETURN_IF_ERROR_MAP(
        decide_owner_storage(saturating_add(used, n), *limits.max_storage_bytes_per_owner),
        quota_rejected);
  }
  if (limits.max_storage_bytes_total) {
    FERUNA_TRY(auto decks, all_stored_bytes(db));
    FERUNA_TRY(auto metadata, bundles.root_file_bytes());
    FERUNA_RETURN_IF_ERROR_MAP(
        decide_server_storage(saturating_add(saturating_add(decks, metadata), n),
                              *limits.max_storage_bytes_total),
        quota_rejected);
  }
  return Unit{};
}

}  // namespace feruna
