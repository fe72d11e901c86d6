#include "sync/sync_state.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "support/deck_only_store.h"
#include "sync/sync_service.h"

namespace feruna {
namespace {

// Answers every listing with one call count; throws from list_public_decks when asked to.
class ScriptedStore : public DeckOnlyStore {
 public:
  explicit ScriptedStore(StoreKind kind) : kind_(kind) {}
  StoreKind kind() const override { return kind_; }
  Result<std::vector<DeckRecord>, SyncStoreError> list_owner_decks(const std::string&) override {
    ++calls;
    return std::vector<DeckRecord>{};
  }
  Result<std::vector<DeckRecord>, SyncStoreError> list_public_decks() override {
    ++calls;
    throw std::runtime_error("unexpected");
  }
  Result<DeckRecord, SyncStoreError> get_public_deck(const std::string&) override {
    return make_err(SyncStoreError::download_refused(AccessRefusal::NotFound));
  }
  Result<UploadOutcome, SyncStoreError> upload_deck(UploadRequest, const SyncLimits&) override {
    return make_err(SyncStoreError::database(5, "database is locked"));
  }
  Result<DownloadedBundle, SyncStoreError> download_deck(
      const std::string&, DownloadScope, const std::optional<std::string>&) override {
    return make_err(SyncStoreError::delete_refused(AccessRefusal::NotFound));
  }
  Result<Unit, SyncStoreError> delete_deck(const std::string&, const std::string&) override {
    return Unit{};
  }
  Result<QuotaStatus, SyncStoreError> quota_status(const std::optional<std::string>&,
                                                   const SyncLimits& limits) override {
    return QuotaStatus{limits.max_decks_per_owner, {}, {}, {}, {}};
  }
  int calls = 0;

 private:
  StoreKind kind_;
};

SyncState make_state(StoreKind kind, ScriptedStore*& store) {
  auto owned = std::make_unique<ScriptedStore>(kind);
  store = owned.get();
  SyncLimits limits;
  limits.max_decks_per_owner = 3;
  return SyncState(std::move(owned), limits, PrivacyNoticeConfig{}, nullptr);
}

TEST(SyncState, NamesItsStore) {
  ScriptedStore* store = nullptr;
  EXPECT_EQ(make_state(StoreKind::Memory, store).store_name(), "memory");
  EXPECT_EQ(make_state(StoreKind::Sqlite, store).store_name(), "sqlite");
  EXPECT_EQ(make_state(StoreKind::Postgresql, store).store_name(), "postgresql");
}

TEST(SyncState, ServiceCallsReduceErrorsAndPassLimits) {
  ScriptedStore* store = nullptr;
  SyncState state = make_state(StoreKind::Sqlite, store);
  EXPECT_EQ(get_public_deck(state, "x").error(),
            SyncServiceError::download_refused(AccessRefusal::NotFound));
  EXPECT_EQ(download_deck(state, "x", DownloadScope::Shared, std::nullopt).error(),
            SyncServiceError::internal("remote deck was not found"));
  EXPECT_EQ(upload_deck(state, UploadRequest{}).error(), SyncServiceError::busy());
  EXPECT_EQ(quota_status(state, std::nullopt).value().max_decks_per_owner, 3u);
}

TEST(SyncState, FailureInsideMemoryOperationPoisonsEveryLaterCall) {
  ScriptedStore* store = nullptr;
  SyncState state = make_state(StoreKind::Memory, store);
  ASSERT_TRUE(list_owner_decks(state, "acct:a@example.org").ok());
  EXPECT_EQ(list_public_decks(state).error(), SyncServiceError::state_unavailable());
  EXPECT_EQ(store->calls, 2);

  EXPECT_EQ(list_owner_decks(state, "acct:a@example.org").error().message(),
            "sync state is unavailable");
  EXPECT_EQ(delete_deck(state, "x", "acct:a@example.org").error(),
            SyncServiceError::state_unavailable());
  EXPECT_EQ(store->calls, 2);  // the store was not touched again
}

}  // namespace
}  // namespace feruna
