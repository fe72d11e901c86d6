/*
 * Tests SyncState, which owns a store, reports the store's name and serves the free service
 * functions. Store errors are reduced to service errors, the state's own limits are passed to the
 * store, and an exception thrown inside an operation on a serialised store leaves the state
 * unavailable for all later calls. ScriptedStore, built on the memory store, returns canned errors
 * and counts listing calls so the tests can see whether the store was reached.
 */
#include "sync/sync_state.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "sync/memory/memory_store.h"
#include "sync/sync_service.h"

namespace feruna {
namespace {

// Scripts the deck operations; the rest is the memory store's. Answers every listing with
// one call count and throws from list_public_decks. The traits pick the state's locking.
class ScriptedStore : public MemorySyncStore {
 public:
  explicit ScriptedStore(StoreTraits traits) : traits_(traits) {}
  StoreTraits traits() const override { return traits_; }
  Result<std::vector<DeckRecord>, SyncStoreError> list_owner_decks(const std::string&) override {
    ++calls;
    return std::vector<DeckRecord>{};
  }
  Result<std::vector<DeckRecord>, SyncStoreError> list_public_decks() override {
    ++calls;
    // FailureInsideMemoryOperationPoisonsEveryLaterCall depends on this being an exception rather
    // than an error result.
    throw std::runtime_error("unexpected");
  }
  Result<DeckRecord, SyncStoreError> get_public_deck(const std::string&) override {
    return make_err(SyncStoreError::download_refused(AccessRefusal::NotFound));
  }
  Result<UploadOutcome, SyncStoreError> upload_deck(UploadRequest, const SyncLimits&) override {
    // A busy-database error lets the tests see the service's reduction to SyncServiceError::busy.
    return make_err(SyncStoreError::busy_database("database is locked"));
  }
  Result<DownloadedBundle, SyncStoreError> download_deck(
      const std::string&, DownloadScope, const std::optional<std::string>&) override {
    // A delete refusal from a download is not a refusal that download passes through, so the
    // service turns it into an internal error with its display text.
    return make_err(SyncStoreError::delete_refused(AccessRefusal::NotFound));
  }
  Result<Unit, SyncStoreError> delete_deck(const std::string&, const std::string&) override {
    return Unit{};
  }
  Result<QuotaStatus, SyncStoreError> quota_status(const std::optional<std::string>&,
                                                   const SyncLimits& limits) override {
    // Echoes the limit it was handed, which shows that the state passes its own SyncLimits to the
    // store.
    return QuotaStatus{limits.max_decks_per_owner, {}, {}, {}, {}};
  }
  int calls = 0;

 private:
  StoreTraits traits_;
};

constexpr StoreTraits kSerialised{"memory", true};
constexpr StoreTraits kSelfOrdering{"sqlite", false};

// The returned state owns the store; the raw pointer left in `store` lets tests read `calls` and
// is valid only while that state lives. The limit of 3 is what the quota test expects back.
SyncState make_state(StoreTraits traits, ScriptedStore*& store) {
  auto owned = std::make_unique<ScriptedStore>(traits);
  store = owned.get();
  SyncLimits limits;
  limits.max_decks_per_owner = 3;
  return SyncState(std::move(owned), limits, PrivacyNoticeConfig{}, nullptr);
}

TEST(SyncState, NamesItsStore) {
  ScriptedStore* store = nullptr;
  EXPECT_EQ(make_state(kSerialised, store).store_name(), "memory");
  EXPECT_EQ(make_state(kSelfOrdering, store).store_name(), "sqlite");
  EXPECT_EQ(SyncState(std::make_unique<MemorySyncStore>(), {}, {}, nullptr).store_name(), "memory");
}

TEST(SyncState, ServiceCallsReduceErrorsAndPassLimits) {
  ScriptedStore* store = nullptr;
  SyncState state = make_state(kSelfOrdering, store);
  // get_public_deck passes a download refusal through unchanged.
  EXPECT_EQ(get_public_deck(state, "x").error(),
            SyncServiceError::download_refused(AccessRefusal::NotFound));
  EXPECT_EQ(download_deck(state, "x", DownloadScope::Shared, std::nullopt).error(),
            SyncServiceError::internal("remote deck was not found"));
  EXPECT_EQ(upload_deck(state, UploadRequest{}).error(), SyncServiceError::busy());
  EXPECT_EQ(quota_status(state, std::nullopt).value().max_decks_per_owner, 3u);
}

TEST(SyncState, FailureInsideMemoryOperationPoisonsEveryLaterCall) {
  ScriptedStore* store = nullptr;
  SyncState state = make_state(kSerialised, store);
  ASSERT_TRUE(list_owner_decks(state, "acct:a@example.org").ok());
  // The exception does not escape; the state reports state_unavailable instead.
  EXPECT_EQ(list_public_decks(state).error(), SyncServiceError::state_unavailable());
  EXPECT_EQ(store->calls, 2);

  // From here on the state refuses before it reaches the store, as the unchanged call count below
  // shows.
  EXPECT_EQ(list_owner_decks(state, "acct:a@example.org").error().message(),
            "sync state is unavailable");
  EXPECT_EQ(delete_deck(state, "x", "acct:a@example.org").error(),
            SyncServiceError::state_unavailable());
  EXPECT_EQ(store->calls, 2);  // the store was not touched again
}

}  // namespace
}  // namespace feruna
