/*
 * Runs one set of behaviour tests against any SyncStore implementation given as a StoreUnderTest
 * parameter. SetUp builds a fresh store for each test over a temporary root and a clock that reads
 * a shared atomic, so advance_clock moves the time the store sees on its next call. The upload
 * helpers call the store directly with limits_, so a test edits limits_ before the upload it
 * should affect. shared_state instead moves the store into a SyncState; after that store_ is empty
 * and only the state may be used.
 */
#pragma once
// The behaviour every store shares, as a parameterised suite. A store's test file
// instantiates it with a factory:
//   INSTANTIATE_TEST_SUITE_P(Sqlite, SyncStoreConformance, ::testing::Values(StoreUnderTest{...}));
// The documented differences between the stores are the only branches: the SQL stores
// number revisions per deck, the memory store from one counter; only the SQL stores enforce
// quotas and refuse invalid bundles (the memory store keeps them with empty metadata). The
// suite's other behaviours are in deck_life_conformance.h, login_conformance.h and
// account_page_conformance.h.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "store_test_support.h"
#include "store_upload_fixture.h"
#include "sync/model/unix_time.h"
#include "sync/sync_state.h"
#include "sync/sync_store.h"

namespace feruna::testing {

// One store implementation under test. Its name is printed as the parameter, make builds a new
// instance for each test, and each flag picks one of the documented branches. All three default to
// true, the SQL stores' behaviour.
struct StoreUnderTest {
  std::string name;
  // Makes a store on `clock`; a persistent one keeps its files under `root`.
  std::function<std::unique_ptr<SyncStore>(const std::filesystem::path& root, UnixClock clock)>
      make;
  bool revisions_per_deck = true;
  bool enforces_quotas = true;
  bool refuses_invalid_bundles = true;
};

// Lets gtest print the parameter by its name in test names and failure output.
inline std::ostream& operator<<(std::ostream& out, const StoreUnderTest& store) {
  return out << store.name;
}

class SyncStoreConformance : public ::testing::TestWithParam<StoreUnderTest> {
 protected:
  void SetUp() override {
    // The lambda holds its own copy of the shared_ptr and loads the atomic on every call, so the
    // store sees each later advance_clock.
    store_ = GetParam().make(root_.path(), [now = now_] { return now->load(); });
  }

  void advance_clock(int64_t seconds) { now_->fetch_add(seconds); }
  int64_t now() const { return now_->load(); }

  // Hands the store to a SyncState, for calls from several threads: the memory store is then
  // reached only under the state's lock. store_ is empty afterwards.
  SyncState& shared_state() {
    // The state is made only once, so later calls return the same state. Because store_ is moved
    // out, the direct helpers and store_-> calls must not follow in the same test.
    if (!state_) {
      state_ =
          std::make_unique<SyncState>(std::move(store_), limits_, PrivacyNoticeConfig{}, nullptr);
    }
    return *state_;
  }

  // Reads limits_ at call time, so changes a test makes beforehand apply to this upload.
  Result<UploadOutcome, SyncStoreError> upload(const Upload& upload) {
    return store_->upload_deck(upload.request(), limits_);
  }
  std::string upload_ok(const Upload& u) {
    auto outcome = upload(u);
    EXPECT_TRUE(outcome.ok()) << outcome.error().message();
    // On failure the test is marked failed but goes on with an empty revision.
    return outcome.ok() ? outcome->revision : std::string();
  }
  std::string error_text(const SyncStoreError& error) { return error.message(); }

  TempDir root_;
  SyncLimits limits_;
  // A fixed start time makes timestamps repeatable across runs and stores.
  std::shared_ptr<std::atomic<int64_t>> now_ = std::make_shared<std::atomic<int64_t>>(1700000000);
  std::unique_ptr<SyncStore> store_;
  std::unique_ptr<SyncState> state_;
};

TEST_P(SyncStoreConformance, FirstUploadIsListedForItsOwnerWithItsMetadata) {
  // An Upload with no fields set is kAlice's content-only upload of kDeckA from the device
  // "phone", as the expectations below show.
  auto outcome = upload(Upload{});
  ASSERT_TRUE(outcome.ok()) << outcome.error().message();
  EXPECT_EQ(outcome->bundle_hash, bundle_hash(test_bundles().content));
  auto listed = store_->list_owner_decks(kAlice);
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->size(), 1u);
  const DeckRecord& deck = listed->front();
  EXPECT_EQ(deck.deck_uuid, kDeckA);
  EXPECT_EQ(deck.revision, outcome->revision);
  EXPECT_EQ(deck.content_bundle_hash, bundle_hash(test_bundles().content));
  EXPECT_EQ(deck.study_history_bundle_hash, std::nullopt);
  EXPECT_EQ(deck.last_upload_device_name, "phone");
  EXPECT_EQ(deck.metadata.title(), "Verbs");
  EXPECT_EQ(deck.metadata.deck_name(), "Spanish");
  EXPECT_EQ(deck.metadata.card_count(), 2u);
  EXPECT_EQ(deck.metadata.audio_file_count(), 1u);
  EXPECT_EQ(deck.metadata.audio_formats(), std::vector<std::string>{"mp3"});
  // A deck is listed only for its owner.
  EXPECT_TRUE(store_->list_owner_decks(kBob)->empty());
}

TEST_P(SyncStoreConformance, RevisionRuleComparesExpectedRevisionAsText) {
  // With no deck stored yet, any expected revision conflicts, and the message names the missing
  // one "none".
  auto missing = upload(Upload{.expected = "1"});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(error_text(missing.error()), "remote revision conflict: expected 1, found none");

  const std::string first = upload_ok(Upload{});
  struct Case {
    std::optional<std::string> expected;
    std::string text;
  };
  // Each case misses the real revision only as text. With first = "1", "01" and "10" are both
  // refused, and a numeric comparison would have let "01" through.
  const Case conflicts[] = {
      {std::nullopt, "remote revision conflict: expected none, found " + first},
      {"0" + first, "remote revision conflict: expected 0" + first + ", found " + first},
      {first + "0", "remote revision conflict: expected " + first + "0, found " + first},
  };
  for (const Case& c : conflicts) {
    auto refused = upload(Upload{.expected = c.expected});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind(), SyncStoreError::Kind::UploadRejected);
    EXPECT_EQ(error_text(refused.error()), c.text);
  }
  const std::string second = upload_ok(Upload{.expected = first});
  EXPECT_NE(second, first);
  // Only per-deck numbering fixes the deck's second revision at "2"; the memory store's shared
  // counter only guarantees a different value.
  if (GetParam().revisions_per_deck) {
    EXPECT_EQ(second, "2");
  }
  EXPECT_EQ(store_->list_owner_decks(kAlice)->front().revision, second);
}

TEST_P(SyncStoreConformance, OwnershipAndReservationRules) {
  const std::string first = upload_ok(Upload{});
  // Offering the right revision does not let Bob replace Alice's deck.
  auto stolen = upload(Upload{.owner = kBob, .expected = first});
  ASSERT_FALSE(stolen.ok());
  EXPECT_EQ(error_text(stolen.error()), "sync upload is not allowed for this owner");

  ASSERT_TRUE(store_->delete_deck(kDeckA, kAlice).ok());
  // After deletion the UUID stays tied to Alice, so Bob is refused while Alice may upload again
  // with no expected revision.
  auto reserved = upload(Upload{.owner = kBob});
  ASSERT_FALSE(reserved.ok());
  EXPECT_EQ(error_text(reserved.error()),
            "sync upload is not allowed because this deck UUID is reserved for another owner");
  const std::string again = upload_ok(Upload{});
  if (GetParam().revisions_per_deck) {
    // With per-deck numbering the re-uploaded deck starts again at "1".
    EXPECT_EQ(again, "1");
  }
}

TEST_P(SyncStoreConformance, DownloadScopesAndVisibility) {
  upload_ok(Upload{.uuid = kDeckA, .visibility = DeckVisibility::Private});
  upload_ok(Upload{.uuid = kDeckB, .visibility = DeckVisibility::Unlisted});
  const std::string bob = kBob;
  const std::string alice = kAlice;
  using Scope = DownloadScope;
  struct Case {
    const char* uuid;
    Scope scope;
    std::optional<std::string> requester;
    std::optional<AccessRefusal> refusal;
  };
  // Owner scope needs the owner as requester. Shared scope refuses a private deck even to its
  // owner but allows an unlisted one with no requester. An unknown UUID is NotFound rather than
  // NotAllowed.
  const Case cases[] = {
      {kDeckA, Scope::Owner, alice, std::nullopt},
      {kDeckA, Scope::Owner, bob, AccessRefusal::NotAllowed},
      {kDeckA, Scope::Owner, std::nullopt, AccessRefusal::NotAllowed},
      {kDeckA, Scope::Shared, alice, AccessRefusal::NotAllowed},  // private, even for its owner
      {kDeckB, Scope::Shared, std::nullopt, std::nullopt},
      {"2a0e6b1c-7f3d-4e5a-9b4c-9d8f7e6a5b43", Scope::Shared, alice, AccessRefusal::NotFound},
  };
  for (const Case& c : cases) {
    auto downloaded = store_->download_deck(c.uuid, c.scope, c.requester);
    if (c.refusal) {
      ASSERT_FALSE(downloaded.ok()) << c.uuid;
      EXPECT_EQ(downloaded.error(), SyncStoreError::download_refused(*c.refusal)) << c.uuid;
      continue;
    }
    ASSERT_TRUE(downloaded.ok()) << downloaded.error().message();
    EXPECT_EQ(downloaded->bundle.read_bytes().value(), test_bundles().content);
    // Downloads carry the uploading device's name, while public details (below) leave it unset.
    EXPECT_EQ(downloaded->last_upload_device_name, "phone");
  }
  // Neither deck is public, so the public listing is empty. Still, an unlisted deck's details can
  // be fetched by UUID and a private one's cannot.
  EXPECT_TRUE(store_->list_public_decks()->empty());
  EXPECT_EQ(store_->get_public_deck(kDeckA).error(),
            SyncStoreError::download_refused(AccessRefusal::NotAllowed));
  auto details = store_->get_public_deck(kDeckB);
  ASSERT_TRUE(details.ok());
  EXPECT_EQ(details->last_upload_device_name, std::nullopt);
  EXPECT_EQ(details->visibility, DeckVisibility::Unlisted);
}

TEST_P(SyncStoreConformance, StudyHistoryUploadSharesTheDerivedContentBundle) {
  // With no content bundle given, the store derives one from the study-history bundle.
  auto outcome = upload(Upload{.content = nullptr, .study_history = &test_bundles().study_history});
  ASSERT_TRUE(outcome.ok()) << outcome.error().message();
  EXPECT_EQ(outcome->bundle_hash, bundle_hash(test_bundles().study_history));
  // The deck appears in the public listing, so a default Upload is public.
  const DeckRecord deck = store_->list_public_decks()->front();
  EXPECT_EQ(deck.study_history_bundle_hash, bundle_hash(test_bundles().study_history));

  auto own = store_->download_deck(kDeckA, DownloadScope::Owner, std::string(kAlice));
  ASSERT_TRUE(own.ok()) << own.error().message();
  EXPECT_TRUE(own->bundle.includes_review_database());
  EXPECT_EQ(own->bundle.read_bytes().value(), test_bundles().study_history);

  // A shared download gets the derived content bundle without the review database, under the
  // record's content hash. The public details leave out the study-history hash.
  auto shared = store_->download_deck(kDeckA, DownloadScope::Shared, std::nullopt);
  ASSERT_TRUE(shared.ok()) << shared.error().message();
  EXPECT_FALSE(shared->bundle.includes_review_database());
  EXPECT_EQ(shared->bundle.hash(), deck.content_bundle_hash);
  EXPECT_EQ(store_->get_public_deck(kDeckA)->study_history_bundle_hash, std::nullopt);
}

TEST_P(SyncStoreConformance, ASpooledBodyStoresWhatTheSameBodyInMemoryStores) {
  const std::string& content = test_bundles().content;
  const std::string& study_history = test_bundles().study_history;
  const struct {
    const std::string* content;
    const std::string* study_history;
  } cases[] = {{&content, nullptr}, {&content, &study_history}, {nullptr, &study_history}};
  // For each mix of bundles the same bytes go to kDeckA as an in-memory request and to kDeckB
  // through a spool. Both must give equal hashes and equal downloads in both scopes, and both
  // decks are deleted so each round starts with no deck.
  for (const auto& c : cases) {
    const Upload in_memory{.uuid = kDeckA, .content = c.content, .study_history = c.study_history};
    const Upload streamed{.uuid = kDeckB, .content = c.content, .study_history = c.study_history};
    auto kept = upload(in_memory);
    ASSERT_TRUE(kept.ok()) << kept.error().message();
    // The request is built through the store's own spool, so it needs the store.
    auto request = spooled_request(*store_, streamed);
    ASSERT_TRUE(request.ok()) << request.error().message();
    auto spooled = store_->upload_deck(std::move(request).value(), limits_);
    ASSERT_TRUE(spooled.ok()) << spooled.error().message();
    EXPECT_EQ(spooled->bundle_hash, kept->bundle_hash);
    for (DownloadScope scope : {DownloadScope::Owner, DownloadScope::Shared}) {
      auto expected = store_->download_deck(kDeckA, scope, std::string(kAlice));
      auto actual = store_->download_deck(kDeckB, scope, std::string(kAlice));
      ASSERT_TRUE(expected.ok() && actual.ok());
      EXPECT_EQ(actual->bundle.hash(), expected->bundle.hash());
      EXPECT_EQ(actual->bundle.read_bytes().value(), expected->bundle.read_bytes().value());
    }
    ASSERT_TRUE(store_->delete_deck(kDeckA, kAlice).ok());
    ASSERT_TRUE(store_->delete_deck(kDeckB, kAlice).ok());
  }
}

TEST_P(SyncStoreConformance, ARefusedOrAbandonedSpoolLeavesNoFile) {
  const std::string not_a_deck = make_zip({{"notes.txt", "hello"}});
  {
    // The request is destroyed here without being uploaded; the check at the end expects its spool
    // file gone as well.
    auto abandoned = spooled_request(*store_, Upload{.uuid = kDeckA});
    ASSERT_TRUE(abandoned.ok()) << abandoned.error().message();
  }
  auto refused = spooled_request(*store_, Upload{.uuid = kDeckB, .content = &not_a_deck});
  ASSERT_TRUE(refused.ok()) << refused.error().message();
  auto outcome = store_->upload_deck(std::move(refused).value(), limits_);
  // Only stores that refuse invalid bundles fail this upload; the memory store keeps the bundle.
  EXPECT_EQ(outcome.ok(), !GetParam().refuses_invalid_bundles);
  const std::filesystem::path bundles = root_.path() / "bundles";
  // The check runs only when the directory exists and the store refused the bundle, since a store
  // that accepted it may hold it.
  if (std::filesystem::exists(bundles) && GetParam().refuses_invalid_bundles) {
    EXPECT_TRUE(std::filesystem::is_empty(bundles));
  }
}

TEST_P(SyncStoreConformance, DeleteRules) {
  // Deleting a deck that does not exist is NotFound, deleting another owner's is NotAllowed, and a
  // deleted deck can no longer be downloaded or listed.
  EXPECT_EQ(store_->delete_deck(kDeckA, kAlice).error(),
            SyncStoreError::delete_refused(AccessRefusal::NotFound));
  upload_ok(Upload{});
  EXPECT_EQ(store_->delete_deck(kDeckA, kBob).error(),
            SyncStoreError::delete_refused(AccessRefusal::NotAllowed));
  ASSERT_TRUE(store_->delete_deck(kDeckA, kAlice).ok());
  EXPECT_EQ(store_->download_deck(kDeckA, DownloadScope::Owner, std::string(kAlice)).error(),
            SyncStoreError::download_refused(AccessRefusal::NotFound));
  EXPECT_TRUE(store_->list_owner_decks(kAlice)->empty());
}

TEST_P(SyncStoreConformance, QuotaStatusReportsLimitsAndOwnerUsage) {
  limits_.max_decks_per_owner = 5;
  limits_.max_storage_bytes_total = 1000000;
  upload_ok(Upload{});
  auto anonymous = store_->quota_status(std::nullopt, limits_);
  ASSERT_TRUE(anonymous.ok());
  // Without an owner only the limits are filled in; the per-owner fields stay nullopt.
  EXPECT_EQ(*anonymous, (QuotaStatus{5, std::nullopt, 1000000, std::nullopt, std::nullopt}));
  auto alice = store_->quota_status(std::string(kAlice), limits_);
  ASSERT_TRUE(alice.ok());
  EXPECT_EQ(alice->owner_deck_count, 1u);
  // Usage is counted in stored bundle bytes: one content bundle for Alice, and 0 for an owner with
  // no decks.
  EXPECT_EQ(alice->owner_storage_bytes, test_bundles().content.size());
  EXPECT_EQ(store_->quota_status(std::string(kBob), limits_)->owner_storage_bytes, 0u);
}

TEST_P(SyncStoreConformance, CountsDecksWorkingSessionsAndStoredBytes) {
  upload_ok(Upload{});
  // A study-history deck keeps only its study-history bundle.
  const std::string bob_revision =
      upload_ok(Upload{.uuid = kDeckB,
                       .owner = kBob,
                       .content = nullptr,
                       .study_history = &test_bundles().study_history});
  ASSERT_TRUE(store_->create_session(kAlice, std::nullopt).ok());
  auto revoked = store_->create_session(kBob, std::nullopt);
  ASSERT_TRUE(revoked.ok());
  const uint64_t study_bytes = test_bundles().study_history.size();
  // The counts are decks, working sessions and stored bytes: 2 decks, 2 sessions, and Alice's
  // content bundle plus Bob's study-history bundle.
  EXPECT_EQ(store_->count_records().value(),
            (StoreCounts{2, 2, test_bundles().content.size() + study_bytes}));
  ASSERT_TRUE(store_->revoke_session(revoked->bearer_token).ok());
  ASSERT_TRUE(store_->delete_deck(kDeckA, kAlice).ok());
  // Revoking Bob's session and deleting Alice's deck leave 1 deck, 1 session and Bob's
  // study-history bytes.
  EXPECT_EQ(store_->count_records().value(), (StoreCounts{1, 1, study_bytes}));
  // A replacement changes no count; an account deletion takes its decks and sessions.
  upload_ok(Upload{.uuid = kDeckB, .owner = kBob, .expected = bob_revision});
  ASSERT_TRUE(store_->create_session(kBob, std::nullopt).ok());
  // Bob's replacement is content-only, so the stored bytes become one content bundle, and his new
  // session makes 2 sessions again.
  EXPECT_EQ(store_->count_records().value(), (StoreCounts{1, 2, test_bundles().content.size()}));
  ASSERT_TRUE(store_->delete_account(std::string(kBob)).ok());
  // What remains is Alice's one session, with no decks and 0 stored bytes.
  EXPECT_EQ(store_->count_records().value(), (StoreCounts{0, 1, 0}));
}

TEST_P(SyncStoreConformance, DeckQuotasLimitOnlyThePersistentStore) {
  // With a one-deck limit only quota-enforcing stores refuse Alice's second deck. The memory store
  // accepts it, and its quota status then counts 2 decks.
  limits_.max_decks_per_owner = 1;
  upload_ok(Upload{});
  auto second = upload(Upload{.uuid = kDeckB});
  if (GetParam().enforces_quotas) {
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(error_text(second.error()),
              "sync upload quota exceeded: owner already has 1 deck(s), limit is 1");
  } else {
    EXPECT_TRUE(second.ok()) << second.error().message();
  }
  auto quota = store_->quota_status(std::string(kAlice), limits_);
  ASSERT_TRUE(quota.ok());
  EXPECT_EQ(quota->max_decks_per_owner, 1u);
  EXPECT_EQ(quota->owner_deck_count, GetParam().enforces_quotas ? 1u : 2u);
}

TEST_P(SyncStoreConformance, BundleThePersistentStoreRefusesIsKeptWithoutMetadataInMemory) {
  const std::string not_a_deck = make_zip({{"notes.txt", "hello"}});
  struct Case {
    const std::string* content;
    uint64_t max_bundle_bytes;  // memory validates with fixed limits instead
    std::string refusal;
    bool metadata_kept;
  };
  // The first bundle has no root .feruna-deck file, and the second is a valid bundle larger than
  // 16 bytes. The memory store keeps both, the first without metadata because it cannot be read as
  // a deck, the second with its metadata.
  const Case cases[] = {
      {&not_a_deck, 536870912,
       "invalid sync bundle: bundle does not contain a root .feruna-deck file", false},
      {&test_bundles().content, 16,
       "sync upload quota exceeded: bundle is " + std::to_string(test_bundles().content.size()) +
           " bytes, limit is 16 bytes",
       true},
  };
  for (const Case& c : cases) {
    // Set before the upload, because upload reads limits_ at call time.
    limits_.max_bundle_bytes = c.max_bundle_bytes;
    auto outcome = upload(Upload{.uuid = kDeckB, .expected = std::nullopt, .content = c.content});
    if (GetParam().refuses_invalid_bundles) {
      ASSERT_FALSE(outcome.ok());
      EXPECT_EQ(outcome.error().kind(), SyncStoreError::Kind::UploadRejected);
      EXPECT_EQ(error_text(outcome.error()), c.refusal);
      continue;
    }
    ASSERT_TRUE(outcome.ok()) << outcome.error().message();
    const DeckRecord deck = store_->list_owner_decks(kAlice)->front();
    EXPECT_EQ(deck.content_bundle_hash, bundle_hash(*c.content));
    EXPECT_EQ(deck.metadata.title().has_value(), c.metadata_kept);
    EXPECT_EQ(deck.metadata.card_count().has_value(), c.metadata_kept);
    EXPECT_EQ(deck.metadata.audio_formats().empty(), !c.metadata_kept);
    // Deleted so the next case can upload kDeckB again with no expected revision.
    ASSERT_TRUE(store_->delete_deck(kDeckB, kAlice).ok());
  }
}

}  // namespace feruna::testing
