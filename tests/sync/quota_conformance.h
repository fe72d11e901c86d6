#pragma once
// The quota rules in the shared store suite (SyncStoreConformance). Every store that enforces
// quotas hands the same facts to decide_quotas: whether a deck row exists (a UUID its owner
// still holds after a deletion has none), the bytes the upload keeps, and the usage of the
// owner and of the server with the deck's current bundle in it. The memory store enforces
// no quota: it accepts the first upload the others refuse, and the test ends there.

#include <gtest/gtest.h>

#include <string>

#include "sync_store_conformance.h"

namespace feruna::testing {

inline constexpr const char* kQuotaDeckC = "2a0e6b1c-7f3d-4e5a-9b4c-9d8f7e6a5b43";

// The figure of a storage refusal: {total} in "... would be {total} bytes, limit is ...".
inline uint64_t refused_total(const Result<UploadOutcome, SyncStoreError>& outcome) {
  EXPECT_FALSE(outcome.ok());
  if (outcome.ok()) return 0;
  const std::string message = outcome.error().message();
  const size_t at = message.find(" would be ");
  EXPECT_NE(at, std::string::npos) << message;
  return at == std::string::npos ? 0 : std::stoull(message.substr(at + 10));
}

TEST_P(SyncStoreConformance, DeckLimitCountsTheOwnersNewDecksOnly) {
  limits_.max_decks_per_owner = 2;
  const std::string a = upload_ok(Upload{.uuid = kDeckA});
  upload_ok(Upload{.uuid = kDeckB});
  auto third = upload(Upload{.uuid = kQuotaDeckC});
  if (!GetParam().enforces_quotas) {
    EXPECT_TRUE(third.ok()) << third.error().message();
    return;
  }
  const std::string at_limit =
      "sync upload quota exceeded: owner already has 2 deck(s), limit is 2";
  ASSERT_FALSE(third.ok());
  EXPECT_EQ(error_text(third.error()), at_limit);
  upload_ok(Upload{.uuid = kDeckA, .expected = a});       // an update makes no new deck
  upload_ok(Upload{.uuid = kQuotaDeckC, .owner = kBob});  // nor do another owner's decks count

  // Deleted, the deck leaves its UUID held by its owner but no row: made again, it is new.
  ASSERT_TRUE(store_->delete_deck(kDeckB, kAlice).ok());
  upload_ok(Upload{.uuid = "3b1f7c2d-8a4e-4f6b-8c5d-0e9a8b7c6d54"});
  auto recreated = upload(Upload{.uuid = kDeckB});
  ASSERT_FALSE(recreated.ok());
  EXPECT_EQ(error_text(recreated.error()), at_limit);
  ASSERT_TRUE(store_->delete_deck(kDeckA, kAlice).ok());
  upload_ok(Upload{.uuid = kDeckB});
  EXPECT_EQ(store_->quota_status(std::string(kAlice), limits_)->owner_deck_count, 2u);
}

TEST_P(SyncStoreConformance, OwnerStorageIsStoredPlusIncomingBytes) {
  const uint64_t n = test_bundles().content.size();
  const uint64_t m = test_bundles().study_history.size();
  upload_ok(Upload{.uuid = kDeckA});
  std::string b = upload_ok(Upload{.uuid = kDeckB});
  upload_ok(Upload{.uuid = kQuotaDeckC, .owner = kBob});
  // The deck's current bundle still counts; another owner's do not.
  limits_.max_storage_bytes_per_owner = 3 * n;
  b = upload_ok(Upload{.uuid = kDeckB, .expected = b});
  limits_.max_storage_bytes_per_owner = 3 * n - 1;
  auto over = upload(Upload{.uuid = kDeckB, .expected = b});
  if (!GetParam().enforces_quotas) {
    EXPECT_TRUE(over.ok()) << over.error().message();
    EXPECT_TRUE(store_->check_declared_upload(kAlice, n, limits_).ok());
    return;
  }
  const auto refusal = [&](uint64_t total) {
    return "sync upload quota exceeded: owner storage would be " + std::to_string(total) +
           " bytes, limit is " + std::to_string(3 * n - 1) + " bytes";
  };
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(error_text(over.error()), refusal(3 * n));
  // The upload adds the bundle it keeps: the study-history one when it comes along.
  auto study =
      upload(Upload{.uuid = kDeckB, .expected = b, .study_history = &test_bundles().study_history});
  ASSERT_FALSE(study.ok());
  EXPECT_EQ(error_text(study.error()), refusal(2 * n + m));
  EXPECT_EQ(store_->list_owner_decks(kAlice)->back().revision, b);  // refused, nothing changed
  // The upload's head is judged by the same rule on the declared size.
  EXPECT_EQ(error_text(store_->check_declared_upload(kAlice, n, limits_).error()), refusal(3 * n));
  EXPECT_TRUE(store_->check_declared_upload(kAlice, n - 1, limits_).ok());
  // A deleted deck no longer counts.
  ASSERT_TRUE(store_->delete_deck(kDeckA, kAlice).ok());
  upload_ok(Upload{.uuid = kDeckB, .expected = b});
  EXPECT_EQ(store_->quota_status(std::string(kAlice), limits_)->owner_storage_bytes, n);
}

TEST_P(SyncStoreConformance, ServerStorageIsEveryOwnersBytesPlusIncomingBytes) {
  const uint64_t n = test_bundles().content.size();
  const uint64_t m = test_bundles().study_history.size();
  const std::string a = upload_ok(Upload{.uuid = kDeckA});
  upload_ok(Upload{.uuid = kQuotaDeckC, .owner = kBob});
  limits_.max_storage_bytes_total = 1;
  auto content = upload(Upload{.uuid = kDeckA, .expected = a});
  if (!GetParam().enforces_quotas) {
    EXPECT_TRUE(content.ok()) << content.error().message();
    EXPECT_TRUE(store_->check_declared_upload(kBob, n, limits_).ok());
    return;
  }
  // Both decks, whoever owns them, and the incoming bundle (a store may add files of its own).
  const uint64_t total = refused_total(content);
  EXPECT_GE(total, 3 * n);
  EXPECT_EQ(error_text(content.error()), "sync upload quota exceeded: server storage would be " +
                                             std::to_string(total) + " bytes, limit is 1 bytes");
  auto study =
      upload(Upload{.uuid = kDeckA, .expected = a, .study_history = &test_bundles().study_history});
  EXPECT_EQ(refused_total(study), total - n + m);
  EXPECT_EQ(store_->check_declared_upload(kBob, n, limits_).error(), content.error());
  // A total equal to the limit passes.
  limits_.max_storage_bytes_total = total;
  EXPECT_TRUE(store_->check_declared_upload(kAlice, n, limits_).ok());
  upload_ok(Upload{.uuid = kDeckA, .expected = a});
}

// The stored bytes every store counts (the metrics gauge, and the server-wide quota's share
// of the decks) follow uploads, replacements, deletions and account deletions.
TEST_P(SyncStoreConformance, StoredBytesFollowEveryChange) {
  const uint64_t n = test_bundles().content.size();
  const uint64_t m = test_bundles().study_history.size();
  const auto stored = [&] { return store_->count_records().value().stored_bytes; };
  const std::string a = upload_ok(Upload{.uuid = kDeckA});
  const std::string b = upload_ok(
      Upload{.uuid = kDeckB, .content = nullptr, .study_history = &test_bundles().study_history});
  upload_ok(Upload{.uuid = kQuotaDeckC, .owner = kBob});
  EXPECT_EQ(stored(), 2 * n + m);
  upload_ok(Upload{.uuid = kDeckA, .expected = a, .study_history = &test_bundles().study_history});
  EXPECT_EQ(stored(), n + 2 * m);
  upload_ok(Upload{.uuid = kDeckB, .expected = b});
  EXPECT_EQ(stored(), 2 * n + m);
  ASSERT_TRUE(store_->delete_deck(kDeckB, kAlice).ok());
  EXPECT_EQ(stored(), n + m);
  upload_ok(Upload{.uuid = kDeckB});
  ASSERT_TRUE(store_->delete_account(kAlice).ok());
  EXPECT_EQ(stored(), n);
  ASSERT_TRUE(store_->delete_deck(kQuotaDeckC, kBob).ok());
  EXPECT_EQ(stored(), 0u);
}

}  // namespace feruna::testing
