/*
 * Applies an upload's quota rules in a fixed order: deck count for a new deck, then owner storage,
 * then server storage, each figure read only when its limit is set. A read error returns at once;
 * a refusal becomes an upload rejection.
 */
#include "sync/upload_quotas.h"

#include "base/saturating_add.h"
#include "sync/deck_rules.h"

namespace feruna {

Result<Unit, SyncStoreError> decide_quotas(const UploadQuotaFacts& upload, StoredUsage& usage,
                                           const SyncLimits& limits) {
  // Replacing an existing deck adds no deck, so it passes even when the owner is at the limit.
  if (!upload.deck_exists && limits.max_decks_per_owner) {
    FERUNA_TRY(auto count, usage.owner_deck_count());
    FERUNA_RETURN_IF_ERROR_MAP(decide_owner_deck_count(count, *limits.max_decks_per_owner),
                               SyncStoreError::upload_rejected);
  }
  return decide_storage_quotas(upload.incoming_bytes, usage, limits);
}

Result<Unit, SyncStoreError> decide_storage_quotas(uint64_t incoming_bytes, StoredUsage& usage,
                                                   const SyncLimits& limits) {
  if (limits.max_storage_bytes_per_owner) {
    FERUNA_TRY(auto used, usage.owner_stored_bytes());
    // Saturating, so a sum past the uint64_t maximum clamps there instead of wrapping to a small
    // figure that would pass.
    FERUNA_RETURN_IF_ERROR_MAP(decide_owner_storage(saturating_add(used, incoming_bytes),
                                                    *limits.max_storage_bytes_per_owner),
                               SyncStoreError::upload_rejected);
  }
  if (limits.max_storage_bytes_total) {
    FERUNA_TRY(auto used, usage.server_stored_bytes());
    FERUNA_RETURN_IF_ERROR_MAP(decide_server_storage(saturating_add(used, incoming_bytes),
                                                     *limits.max_storage_bytes_total),
                               SyncStoreError::upload_rejected);
  }
  return Unit{};
}

}  // namespace feruna
