#pragma once
// SyncStore: the operation set both stores offer. Every operation fails with a
// SyncStoreError; the refusals each one can produce are listed with it.

#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "sync/account_store.h"
#include "sync/model/deck_download.h"
#include "sync/model/deck_record.h"
#include "sync/model/deck_upload.h"
#include "sync/model/quota_status.h"
#include "sync/model/store_counts.h"
#include "sync/model/sync_limits.h"
#include "sync/model/sync_store_error.h"

namespace feruna {

// The memory store must be reached under the state's lock; the persistent one must not.
enum class StoreKind { Memory, Sqlite };

// The deck operations; the account, login and session operations come from AccountStore.
class SyncStore : public AccountStore {
 public:
  virtual StoreKind kind() const = 0;

  // A cheap check, for the health answer, that the store can work at all; the first problem
  // found is the error. A store that keeps everything in memory has none.
  virtual Result<Unit, SyncStoreError> check_health() { return Unit{}; }

  // The owner's decks in ascending deck UUID order.
  virtual Result<std::vector<DeckRecord>, SyncStoreError> list_owner_decks(
      const std::string& owner_identity) = 0;
  // The Public decks in ascending deck UUID order.
  virtual Result<std::vector<DeckRecord>, SyncStoreError> list_public_decks() = 0;
  // The deck with study_history_bundle_hash and last_upload_device_name cleared.
  // Refusals: DownloadRefused NotFound (no deck), NotAllowed (Private, also for its owner).
  virtual Result<DeckRecord, SyncStoreError> get_public_deck(const std::string& deck_uuid) = 0;
  // Refusals: UploadRejected (ownership, reservation, revision, quota, invalid bundle).
  // The request is handed over, so that a store keeping bundles in memory moves them in.
  virtual Result<UploadOutcome, SyncStoreError> upload_deck(UploadRequest request,
                                                            const SyncLimits& limits) = 0;
  // Refusals: DownloadRefused NotFound (no deck) or NotAllowed (Owner scope without the
  // owner as requester; Shared scope of a Private deck).
  virtual Result<DownloadedBundle, SyncStoreError> download_deck(
      const std::string& deck_uuid, DownloadScope scope,
      const std::optional<std::string>& requester_identity) = 0;
  // Refusals: DeleteRefused NotFound (no deck) or NotAllowed (requester is not the owner).
  virtual Result<Unit, SyncStoreError> delete_deck(const std::string& deck_uuid,
                                                   const std::string& requester_identity) = 0;
  // The three storage limits of `limits`; with an owner also the owner's deck count and
  // stored bytes.
  virtual Result<QuotaStatus, SyncStoreError> quota_status(
      const std::optional<std::string>& owner_identity, const SyncLimits& limits) = 0;
  // The decks and sessions held, read without repairing or changing anything.
  virtual Result<StoreCounts, SyncStoreError> count_records() = 0;
};

}  // namespace feruna
