/*
 * Checks the upload quota decision against a usage source that returns fixed figures and logs
 * which ones were asked for. Each case pairs limits with the expected refusal text and the exact
 * reads. Together they pin the order of the deck, owner and server rules, and show that a rule
 * whose limit is unset, or that does not apply, reads nothing. A refusal stops the later rules, a
 * failed read comes back unchanged, and storage-only decisions saturate instead of wrapping.
 */
#include "sync/upload_quotas.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace feruna {
namespace {

// Fixed figures; records which of them the rules asked for, in order.
class ScriptedUsage : public StoredUsage {
 public:
  ScriptedUsage(uint64_t decks, uint64_t owner_bytes, uint64_t server_bytes)
      : decks_(decks), owner_bytes_(owner_bytes), server_bytes_(server_bytes) {}

  Result<uint64_t, SyncStoreError> owner_deck_count() override { return read("decks", decks_); }
  Result<uint64_t, SyncStoreError> owner_stored_bytes() override {
    return read("owner", owner_bytes_);
  }
  Result<uint64_t, SyncStoreError> server_stored_bytes() override {
    return read("server", server_bytes_);
  }

  std::string reads;

 private:
  Result<uint64_t, SyncStoreError> read(const char* name, uint64_t value) {
    // Names are joined by single spaces, so three reads give "decks owner server", and a case
    // expecting "" proves nothing was read at all.
    reads += reads.empty() ? name : std::string(" ") + name;
    return value;
  }
  uint64_t decks_, owner_bytes_, server_bytes_;
};

// An empty optional turns that rule off, as the no-limits case shows.
SyncLimits quota_limits(std::optional<uint64_t> decks, std::optional<uint64_t> owner,
                        std::optional<uint64_t> server) {
  SyncLimits limits;
  limits.max_decks_per_owner = decks;
  limits.max_storage_bytes_per_owner = owner;
  limits.max_storage_bytes_total = server;
  return limits;
}

// Usage: 2 decks, 100 bytes of the owner's, 1000 on the server; the upload keeps 10.
TEST(UploadQuotas, RulesRunInOrderAndReadOnlyWhatASetLimitNeeds) {
  const std::string quota = "sync upload quota exceeded: ";
  struct Case {
    const char* name;
    bool deck_exists;
    SyncLimits limits;
    std::string refusal;  // empty: accepted
    std::string reads;
  };
  const std::optional<uint64_t> unset;
  // Worked numbers: a new deck makes 2 of a limit of 2 and is refused. Storage adds 10, so the
  // owner total is 110 and the server total 1010, each accepted at an equal limit and refused one
  // byte below it. The reads show the order decks, owner, server, show that the deck count is read
  // only for a new deck, and show that a refusal reads nothing after it.
  const Case cases[] = {
      {"no limits", false, quota_limits(unset, unset, unset), "", ""},
      {"new deck at the deck limit", false, quota_limits(2, 0, 0),
       quota + "owner already has 2 deck(s), limit is 2", "decks"},
      {"an update is no new deck", true, quota_limits(2, unset, unset), "", ""},
      {"owner total equal to the limit", false, quota_limits(3, 110, unset), "", "decks owner"},
      {"owner total over the limit", true, quota_limits(2, 109, 0),
       quota + "owner storage would be 110 bytes, limit is 109 bytes", "owner"},
      {"server total equal to the limit", true, quota_limits(unset, 110, 1010), "", "owner server"},
      {"server total over the limit", false, quota_limits(unset, unset, 1009),
       quota + "server storage would be 1010 bytes, limit is 1009 bytes", "server"},
  };
  for (const Case& c : cases) {
    ScriptedUsage usage(2, 100, 1000);
    // The request is the deck-exists flag and the 10 bytes the upload keeps.
    auto decided = decide_quotas({c.deck_exists, 10}, usage, c.limits);
    EXPECT_EQ(decided.ok() ? "" : decided.error().message(), c.refusal) << c.name;
    if (!decided.ok()) {
      EXPECT_EQ(decided.error().kind(), SyncStoreError::Kind::UploadRejected) << c.name;
    }
    EXPECT_EQ(usage.reads, c.reads) << c.name;
  }
}

TEST(UploadQuotas, StorageRulesAloneNeverCountDecksAndSaturate) {
  constexpr uint64_t kMost = std::numeric_limits<uint64_t>::max();
  ScriptedUsage usage(50, kMost - 1, 0);
  // Only the owner rule decides here. The 50 decks against a limit of 1 are never read, and kMost
  // - 1 + 10 clamps to kMost instead of wrapping to 8. That is still over the limit, so the server
  // limit of 1 is never reached.
  auto decided = decide_storage_quotas(10, usage, quota_limits(1, kMost - 1, 1));
  ASSERT_FALSE(decided.ok());
  EXPECT_EQ(decided.error().message(), "sync upload quota exceeded: owner storage would be " +
                                           std::to_string(kMost) + " bytes, limit is " +
                                           std::to_string(kMost - 1) + " bytes");
  EXPECT_EQ(usage.reads, "owner");
}

// A usage figure that cannot be read fails the decision with its own error.
TEST(UploadQuotas, AFailedReadPassesThrough) {
  class Failing : public ScriptedUsage {
   public:
    Failing() : ScriptedUsage(0, 0, 0) {}
    Result<uint64_t, SyncStoreError> server_stored_bytes() override {
      return make_err(SyncStoreError::invalid_metadata("total unreadable"));
    }
  } usage;
  // Decks 0 < 5 and owner 0 + 1 <= 5 both pass, so the decision reaches the third read, which is
  // the one that fails.
  auto decided = decide_quotas({false, 1}, usage, quota_limits(5, 5, 5));
  ASSERT_FALSE(decided.ok());
  EXPECT_EQ(decided.error(), SyncStoreError::invalid_metadata("total unreadable"));
}

}  // namespace
}  // namespace feruna
