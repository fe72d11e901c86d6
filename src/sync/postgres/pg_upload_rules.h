#pragma once
// The upload decisions of the PostgreSQL store, each a function of values already read, in
// the order and with the texts of the SQLite store's upload: the bundle check before any
// database work, then owner, reservation, revision and quotas inside the transaction.

#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"
#include "sync/model/deck_metadata.h"
#include "sync/model/deck_record.h"
#include "sync/model/deck_upload.h"
#include "sync/model/sync_limits.h"
#include "sync/model/sync_store_error.h"

namespace feruna {

// What an upload stores, decided before the transaction.
struct PreparedPgUpload {
  const SyncBundle* stored;  // the study-history bundle if present, else the content bundle
  std::string content_hash;  // of the content-only bundle, derived when needed
  std::optional<std::string> study_history_hash;
  DeckMetadata metadata;
};

// Input "upload without bundle" when neither bundle is there; the validation's refusal as
// UploadRejected (InvalidBundle or QuotaExceeded).
Result<PreparedPgUpload, SyncStoreError> prepare_pg_upload(const UploadRequest& request,
                                                           const SyncLimits& limits);

// The deck UUID's reservation row: none without one, an empty owner when retired.
using Reservation = std::optional<std::optional<std::string>>;

// Owner mismatch, then retired / reserved for another owner, then the revision conflict.
Result<Unit, SyncStoreError> check_upload_ownership_and_revision(
    const std::optional<DeckRecord>& existing, const Reservation& reservation,
    const UploadRequest& request);

// What the store holds when the upload is decided; the deck's current bundle still counts.
struct UploadUsage {
  uint64_t owner_decks = 0;
  uint64_t owner_bytes = 0;
  uint64_t server_bytes = 0;
};

// The deck count (new decks only), owner bytes and server bytes limits for a bundle of
// `bundle_bytes`, with the SQLite store's quota texts.
Result<Unit, SyncStoreError> check_upload_quotas(const UploadUsage& usage, bool deck_exists,
                                                 uint64_t bundle_bytes, const SyncLimits& limits);

// One more than the stored revision, or 1 for a new deck.
uint64_t next_upload_revision(const std::optional<DeckRecord>& existing);

}  // namespace feruna
