// Behaviour that only the memory store has.

#include "sync/memory/memory_store.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "sync/account_service.h"
#include "sync/sync_state.h"

namespace feruna {
namespace {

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

}  // namespace
}  // namespace feruna
