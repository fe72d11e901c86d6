/*
 * Routes each deck and store request from the service layer to the store through call_store or
 * with_store on the shared SyncState. Each call_store use names a PassThrough kind by operation:
 * DownloadRefused for the public-deck lookup and downloads, UploadRejected for uploads and
 * declared-upload checks, DeleteRefused for deletes, and Nothing elsewhere. Limits come from
 * state.limits(), and the upload call also records its duration in sync_metrics().
 */
#include "sync/sync_service.h"

#include <chrono>

namespace feruna {

Result<std::vector<DeckRecord>, SyncServiceError> list_owner_decks(
    SyncState& state, const std::string& owner_identity) {
  return call_store<std::vector<DeckRecord>>(
      state, PassThrough::Nothing,
      [&](DeckRepository& decks) { return decks.list_owner_decks(owner_identity); });
}

Result<std::vector<SizedDeck>, SyncServiceError> list_owner_sized_decks(
    SyncState& state, const std::string& owner_identity) {
  return call_store<std::vector<SizedDeck>>(
      state, PassThrough::Nothing,
      [&](DeckRepository& decks) { return decks.list_owner_sized_decks(owner_identity); });
}

Result<std::vector<DeckRecord>, SyncServiceError> list_public_decks(SyncState& state) {
  return call_store<std::vector<DeckRecord>>(
      state, PassThrough::Nothing, [](DeckRepository& decks) { return decks.list_public_decks(); });
}

Result<DeckRecord, SyncServiceError> get_public_deck(SyncState& state,
                                                     const std::string& deck_uuid) {
  return call_store<DeckRecord>(state, PassThrough::DownloadRefused, [&](DeckRepository& decks) {
    return decks.get_public_deck(deck_uuid);
  });
}

Result<UploadOutcome, SyncServiceError> upload_deck(SyncState& state, UploadRequest request) {
  // Limits are read once before the call, so the whole upload is judged against one snapshot.
  const SyncLimits limits = state.limits();
  const auto started = std::chrono::steady_clock::now();
  Result<UploadOutcome, SyncServiceError> outcome = call_store<UploadOutcome>(
      state, PassThrough::UploadRejected,
      [&](DeckRepository& decks) { return decks.upload_deck(std::move(request), limits); });
  // Recorded for success and failure alike, and includes any time call_store spends before
  // reaching the store.
  sync_metrics().upload_duration.observe(std::chrono::steady_clock::now() - started);
  return outcome;
}

Result<DownloadedBundle, SyncServiceError> download_deck(
    SyncState& state, const std::string& deck_uuid, DownloadScope scope,
    const std::optional<std::string>& requester_identity) {
  return call_store<DownloadedBundle>(
      state, PassThrough::DownloadRefused, [&](DeckRepository& decks) {
        return decks.download_deck(deck_uuid, scope, requester_identity);
      });
}

std::optional<DownloadedBundle> download_own_deck_at_once(SyncState& state,
                                                          const std::string& bearer_token,
                                                          const std::string& deck_uuid) {
  // with_store's own result is discarded. If the callback never runs, the optional stays empty,
  // just as when the store serves nothing.
  std::optional<DownloadedBundle> served;
  (void)state.with_store(
      [&](SyncStore& store) { served = store.download_own_deck_at_once(bearer_token, deck_uuid); });
  return served;
}

std::optional<std::vector<DeckRecord>> list_own_decks_at_once(SyncState& state,
                                                              const std::string& bearer_token) {
  // Same pattern as download_own_deck_at_once: an empty result covers both "nothing listed" and a
  // callback that never ran.
  std::optional<std::vector<DeckRecord>> listed;
  (void)state.with_store(
      [&](SyncStore& store) { listed = store.list_own_decks_at_once(bearer_token); });
  return listed;
}

Result<Unit, SyncServiceError> delete_deck(SyncState& state, const std::string& deck_uuid,
                                           const std::string& requester_identity) {
  return call_store<Unit>(state, PassThrough::DeleteRefused, [&](DeckRepository& decks) {
    return decks.delete_deck(deck_uuid, requester_identity);
  });
}

Result<QuotaStatus, SyncServiceError> quota_status(
    SyncState& state, const std::optional<std::string>& owner_identity) {
  return call_store<QuotaStatus>(state, PassThrough::Nothing, [&](DeckRepository& decks) {
    // Unlike upload_deck, the limits are read inside the callback, at the moment the store is
    // reached.
    return decks.quota_status(owner_identity, state.limits());
  });
}

Result<Unit, SyncServiceError> check_declared_upload(SyncState& state,
                                                     const std::string& owner_identity,
                                                     uint64_t kept_bytes) {
  return call_store<Unit>(state, PassThrough::UploadRejected, [&](DeckRepository& decks) {
    // Judges the owner's declared kept_bytes against the limits, returning UploadRejected-kind
    // refusals like upload_deck.
    return decks.check_declared_upload(owner_identity, kept_bytes, state.limits());
  });
}

Result<UploadSpool, SyncServiceError> open_upload_spool(SyncState& state,
                                                        const std::string& deck_uuid,
                                                        bool keeps_study_history) {
  return call_store<UploadSpool>(state, PassThrough::Nothing, [&](DeckRepository& decks) {
    return decks.open_upload_spool(deck_uuid, keeps_study_history);
  });
}

Result<StoreCounts, SyncServiceError> store_counts(SyncState& state) {
  // Takes the whole SyncStore rather than DeckRepository, since count_records is a store-wide
  // operation.
  return call_store<StoreCounts>(state, PassThrough::Nothing,
                                 [](SyncStore& store) { return store.count_records(); });
}

}  // namespace feruna
