#pragma once
// The service calls through which handlers reach the store: each hands its operation the
// one narrow port it needs, under the lock the store needs (see SyncState::with_store),
// and reduces a SyncStoreError to a SyncServiceError,
// passing through only the refusal its operation names.

#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "sync/model/sized_deck.h"
#include "sync/model/store_counts.h"
#include "sync/model/sync_metrics.h"
#include "sync/model/sync_service_error.h"
#include "sync/sync_state.h"

namespace feruna {

// Runs one store operation returning Result<T, SyncStoreError> and reduces its error.
// A poisoned store lock gives Internal("sync state is unavailable"). Busy and Internal
// errors are counted in sync_metrics().
template <typename T, typename Operation>
Result<T, SyncServiceError> call_store(SyncState& state, PassThrough pass_through,
                                       Operation&& operation) {
  std::optional<Result<T, SyncServiceError>> outcome;
  const bool reached = state.with_store([&](SyncStore& store) {
    Result<T, SyncStoreError> result = operation(store);
    if (result) {
      outcome.emplace(std::move(result).value());
    } else {
      SyncServiceError reduced = reduce_store_error(result.error(), pass_through);
      sync_metrics().count_store_error(reduced);
      outcome.emplace(make_err(std::move(reduced)));
    }
  });
  if (!reached || !outcome) {
    sync_metrics().count_store_error(SyncServiceError::state_unavailable());
    return make_err(SyncServiceError::state_unavailable());
  }
  return std::move(*outcome);
}

Result<std::vector<DeckRecord>, SyncServiceError> list_owner_decks(
    SyncState& state, const std::string& owner_identity);
Result<std::vector<SizedDeck>, SyncServiceError> list_owner_sized_decks(
    SyncState& state, const std::string& owner_identity);
Result<std::vector<DeckRecord>, SyncServiceError> list_public_decks(SyncState& state);
// Passes DownloadRefused through.
Result<DeckRecord, SyncServiceError> get_public_deck(SyncState& state,
                                                     const std::string& deck_uuid);
// Passes UploadRejected through. The store receives a copy of the state's limits. The
// call's duration goes to sync_metrics().upload_duration.
Result<UploadOutcome, SyncServiceError> upload_deck(SyncState& state, UploadRequest request);
// Passes DownloadRefused through.
Result<DownloadedBundle, SyncServiceError> download_deck(
    SyncState& state, const std::string& deck_uuid, DownloadScope scope,
    const std::optional<std::string>& requester_identity);
// SyncStore::download_own_deck_at_once under the store's lock; none when the state is
// unavailable (the caller's usual path then answers).
std::optional<DownloadedBundle> download_own_deck_at_once(SyncState& state,
                                                          const std::string& bearer_token,
                                                          const std::string& deck_uuid);
// SyncStore::list_own_decks_at_once, in the same way.
std::optional<std::vector<DeckRecord>> list_own_decks_at_once(SyncState& state,
                                                              const std::string& bearer_token);
// Passes DeleteRefused through.
Result<Unit, SyncServiceError> delete_deck(SyncState& state, const std::string& deck_uuid,
                                           const std::string& requester_identity);
Result<QuotaStatus, SyncServiceError> quota_status(
    SyncState& state, const std::optional<std::string>& owner_identity);
// DeckRepository::check_declared_upload with the state's limits; passes UploadRejected
// through.
Result<Unit, SyncServiceError> check_declared_upload(SyncState& state,
                                                     const std::string& owner_identity,
                                                     uint64_t kept_bytes);
// DeckRepository::open_upload_spool.
Result<UploadSpool, SyncServiceError> open_upload_spool(SyncState& state,
                                                        const std::string& deck_uuid,
                                                        bool keeps_study_history);
Result<StoreCounts, SyncServiceError> store_counts(SyncState& state);

}  // namespace feruna
