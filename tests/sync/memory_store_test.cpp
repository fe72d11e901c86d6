// Behaviour that only the memory store has.

#include "sync/memory/memory_store.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "store_upload_fixture.h"
#include "sync/account_service.h"
#include "sync/copied_account_snapshot.h"
#include "sync/sync_state.h"

namespace feruna {
namespace {

using testing::kAlice;
using testing::kDeckA;
using testing::kDeckB;
using testing::test_bundles;
using testing::Upload;

// A failure that unwinds out of a memory operation poisons the state's lock for good.
TEST(MemorySyncStore, FailureInsideAnOperationMakesTheStateUnavailable) {
  auto clock_fails = std::make_shared<bool>(false);
  auto store = std::make_unique<MemorySyncStore>([clock_fails]() -> int64_t {
    if (*clock_fails) throw std::runtime_error("clock failure");
    return 1700000000;
  });
  SyncState state(std::move(store), SyncLimits{}, PrivacyNoticeConfig{}, nullptr);
  const CreatedSession session =
      create_session(state, "acct:alice@social.example", std::nullopt).value();

  *clock_fails = true;
  EXPECT_EQ(create_pending_login(state).error(), SyncServiceError::state_unavailable());
  *clock_fails = false;
  EXPECT_EQ(create_pending_login(state).error().message(), "sync state is unavailable");
  EXPECT_EQ(lookup_session(state, session.bearer_token).error(),
            SyncServiceError::state_unavailable());
  EXPECT_EQ(list_owner_decks(state, "acct:alice@social.example").error(),
            SyncServiceError::state_unavailable());
}

// Each bundle slice a snapshot hands over: where its bytes lie, and what they are.
class SliceAddresses final : public AccountSnapshotReader {
 public:
  Result<Unit, SyncStoreError> records(const AccountRecords&) override { return Unit{}; }
  Result<Unit, SyncStoreError> bundle(const DeckRecord&, const SnapshotBundle& bytes) override {
    return bytes.read([this](std::string_view slice) -> Result<Unit, SyncStoreError> {
      addresses.push_back(slice.data());
      contents.emplace_back(slice);
      return Unit{};
    });
  }

  std::vector<const char*> addresses;
  std::vector<std::string> contents;
};

SliceAddresses replayed(const CopiedAccountSnapshot& copy) {
  SliceAddresses slices;
  EXPECT_TRUE(copy.replay(slices).ok());
  return slices;
}

// Exports of one account share the stored bytes instead of a copy each, and keep the bytes
// they saw alive and unchanged through a later upload and the deck's deletion.
TEST(MemorySyncStore, ExportCopiesShareTheStoredBundlesAndOutliveTheirChanges) {
  MemorySyncStore store;
  const testing::TestBundles& bundles = test_bundles();
  ASSERT_TRUE(store.upload_deck(Upload{}.request(), {}).ok());
  ASSERT_TRUE(store
                  .upload_deck(
                      Upload{.uuid = kDeckB, .study_history = &bundles.study_history}.request(), {})
                  .ok());
  SliceAddresses stored;
  ASSERT_TRUE(store.read_account_snapshot(kAlice, stored).ok());
  const std::vector<std::string> kept = {bundles.content, bundles.study_history};
  ASSERT_EQ(stored.contents, kept);

  CopiedAccountSnapshot first;
  CopiedAccountSnapshot second;
  ASSERT_TRUE(store.read_account_snapshot(kAlice, first).ok());
  ASSERT_TRUE(store.read_account_snapshot(kAlice, second).ok());
  EXPECT_EQ(replayed(first).addresses, stored.addresses);
  EXPECT_EQ(replayed(second).addresses, stored.addresses);

  ASSERT_TRUE(
      store.upload_deck(Upload{.expected = "1", .content = &bundles.other_content}.request(), {})
          .ok());
  ASSERT_TRUE(store.delete_deck(kDeckB, kAlice).ok());
  const SliceAddresses before = replayed(first);
  EXPECT_EQ(before.contents, kept);
  EXPECT_EQ(before.addresses, stored.addresses);
  CopiedAccountSnapshot after;
  ASSERT_TRUE(store.read_account_snapshot(kAlice, after).ok());
  EXPECT_EQ(replayed(after).contents, std::vector<std::string>{bundles.other_content});
}

}  // namespace
}  // namespace feruna
