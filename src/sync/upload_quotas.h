#pragma once
// The quota rules of an upload in the one order every store that enforces quotas applies
// them. The store hands over what it knows of the upload and reads its usage figures inside
// its transaction or lock when the rules ask, so that a figure no set limit needs is never
// read.

#include <cstdint>

#include "base/result.h"
#include "sync/model/sync_limits.h"
#include "sync/model/sync_store_error.h"

namespace feruna {

// The usage an upload's owner and the server have reached, before the upload.
class StoredUsage {
 public:
  virtual ~StoredUsage() = default;
  // The owner's decks.
  virtual Result<uint64_t, SyncStoreError> owner_deck_count() = 0;
  // The kept bundles of the owner's decks, the uploaded deck's current one included.
  virtual Result<uint64_t, SyncStoreError> owner_stored_bytes() = 0;
  // Everything the server-wide limit counts, the uploaded deck's current bundle included.
  virtual Result<uint64_t, SyncStoreError> server_stored_bytes() = 0;
};

// What a store knows of the upload itself.
struct UploadQuotaFacts {
  // A deck row exists. A UUID its owner still holds after deleting the deck has none: the
  // upload makes a new deck.
  bool deck_exists = false;
  uint64_t incoming_bytes = 0;  // the bundle the upload keeps
};

// Only for a new deck, decide_owner_deck_count on the owner's deck count; then
// decide_storage_quotas. Each rule runs only when its limit is set. Refusals are
// UploadRejected QuotaExceeded; errors of the reads pass through.
Result<Unit, SyncStoreError> decide_quotas(const UploadQuotaFacts& upload, StoredUsage& usage,
                                           const SyncLimits& limits);

// The storage rules alone, for an upload whose deck has not been looked up (its head):
// decide_owner_storage on the owner's stored bytes plus `incoming_bytes`, then
// decide_server_storage on the server's, both saturating.
Result<Unit, SyncStoreError> decide_storage_quotas(uint64_t incoming_bytes, StoredUsage& usage,
                                                   const SyncLimits& limits);

}  // namespace feruna
