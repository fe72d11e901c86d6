#pragma once
// DeckRepository: the deck operations of a store. Every operation fails with a
// SyncStoreError; the refusals each one can produce are listed with it, and follow the
// rules of deck_rules.h.

#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "sync/model/deck_download.h"
#include "sync/model/deck_record.h"
#include "sync/model/deck_upload.h"
#include "sync/model/quota_status.h"
#include "sync/model/sized_deck.h"
#include "sync/model/sync_limits.h"
#include "sync/model/sync_store_error.h"
#include "sync/model/upload_spool.h"

namespace feruna {

class DeckRepository {
 public:
  virtual ~DeckRepository() = default;

  // The owner's decks in ascending deck UUID order.
  virtual Result<std::vector<DeckRecord>, SyncStoreError> list_owner_decks(
      const std::string& owner_identity) = 0;
  // The owner's decks in ascending deck UUID order, each with the bytes the store records
  // for its bundle (the SQLite store: the deck's files, as its quota counts them); no bundle
  // is read.
  virtual Result<std::vector<SizedDeck>, SyncStoreError> list_owner_sized_decks(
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
  // Before an upload's body is read: refuses it when a kept bundle of `kept_bytes` would take
  // the owner's or the server's stored bytes past their limits by upload_deck's rule on
  // today's usage (uploads and deletions meanwhile may change the final answer either way).
  // Refusals: UploadRejected QuotaExceeded. A store without storage quotas accepts.
  virtual Result<Unit, SyncStoreError> check_declared_upload(const std::string& /*owner*/,
                                                             uint64_t /*kept_bytes*/,
                                                             const SyncLimits& /*limits*/) {
    return Unit{};
  }
  // Before an upload's body is read: the spool its body goes to, for an upload that keeps
  // a study-history bundle (else a content bundle). upload_deck takes it back in the
  // request's SpooledBody. By default a file without a name that holds only the kept bundle.
  virtual Result<UploadSpool, SyncStoreError> open_upload_spool(const std::string& /*deck_uuid*/,
                                                                bool /*keeps_study_history*/) {
    return UploadSpool::unnamed(false);
  }
};

}  // namespace feruna
