#pragma once
// UnavailableStore: a store that holds nothing and refuses every operation as a database
// failure. It stands in for the memory store until that store is wired in.

#include "sync/sync_store.h"

namespace feruna {

class UnavailableStore final : public SyncStore {
 public:
  explicit UnavailableStore(StoreKind kind) : kind_(kind) {}

  StoreKind kind() const override { return kind_; }
  Result<std::vector<DeckRecord>, SyncStoreError> list_owner_decks(const std::string&) override;
  Result<std::vector<DeckRecord>, SyncStoreError> list_public_decks() override;
  Result<DeckRecord, SyncStoreError> get_public_deck(const std::string&) override;
  Result<UploadOutcome, SyncStoreError> upload_deck(const UploadRequest&,
                                                    const SyncLimits&) override;
  Result<DownloadedBundle, SyncStoreError> download_deck(
      const std::string&, DownloadScope, const std::optional<std::string>&) override;
  Result<Unit, SyncStoreError> delete_deck(const std::string&, const std::string&) override;
  Result<QuotaStatus, SyncStoreError> quota_status(const std::optional<std::string>&,
                                                   const SyncLimits&) override;

 private:
  StoreKind kind_;
};

}  // namespace feruna
