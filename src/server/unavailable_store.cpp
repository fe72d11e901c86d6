/*
 * Every data operation of UnavailableStore ignores its arguments and returns the same
 * database-kind SyncStoreError from one helper. Callers therefore see a failure rather than an
 * empty result. kind() is the only member that reports anything: the kind given at construction.
 */
#include "server/unavailable_store.h"

namespace feruna {

namespace {

Err<SyncStoreError> unavailable() {
  constexpr int kSqliteError = 1;  // SQLITE_ERROR: a generic failure, never "busy"
  return make_err(SyncStoreError::database(kSqliteError, "sync store is not available"));
}

}  // namespace

// Even the owner's deck list fails instead of coming back empty, so a caller cannot mistake this
// store for one that holds no decks.
Result<std::vector<DeckRecord>, SyncStoreError> UnavailableStore::list_owner_decks(
    const std::string&) {
  return unavailable();
}

Result<std::vector<DeckRecord>, SyncStoreError> UnavailableStore::list_public_decks() {
  return unavailable();
}

Result<DeckRecord, SyncStoreError> UnavailableStore::get_public_deck(const std::string&) {
  return unavailable();
}

Result<UploadOutcome, SyncStoreError> UnavailableStore::upload_deck(const UploadRequest&,
                                                                    const SyncLimits&) {
  return unavailable();
}

// Fails before any scope or owner check, so every download fails in the same way.
Result<DownloadedBundle, SyncStoreError> UnavailableStore::download_deck(
    const std::string&, DownloadScope, const std::optional<std::string>&) {
  return unavailable();
}

Result<Unit, SyncStoreError> UnavailableStore::delete_deck(const std::string&,
                                                           const std::string&) {
  return unavailable();
}

Result<QuotaStatus, SyncStoreError> UnavailableStore::quota_status(
    const std::optional<std::string>&, const SyncLimits&) {
  return unavailable();
}

}  // namespace feruna
