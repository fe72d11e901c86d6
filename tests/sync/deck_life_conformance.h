/*
 * Adds three parameterised cases to SyncStoreConformance, run against each store the suite is
 * instantiated with. Each starts from a default Upload through upload_ok and builds on the
 * revision it returns. The first two read the outcome back through store_ downloads and listings.
 * The last sends concurrent uploads through the shared SyncState with upload_deck, so the store's
 * revision check is exercised under contention.
 */
#pragma once
// A deck's life in the shared store suite (SyncStoreConformance, see
// sync_store_conformance.h): later revisions that change its kind and visibility, a deck
// made again after its deletion, and uploads racing for one revision.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sync/sync_service.h"
#include "sync_store_conformance.h"

namespace feruna::testing {

TEST_P(SyncStoreConformance, AnUpdateReplacesTheBundleKindAndTheVisibility) {
  const std::string first = upload_ok(Upload{});
  // The second revision carries only a study-history bundle and turns Private, so both the stored
  // bundle kind and the visibility must change.
  const std::string second = upload_ok(Upload{.expected = first,
                                              .visibility = DeckVisibility::Private,
                                              .content = nullptr,
                                              .study_history = &test_bundles().study_history});
  const DeckRecord deck = store_->list_owner_decks(kAlice)->front();
  EXPECT_EQ(deck.revision, second);
  EXPECT_EQ(deck.visibility, DeckVisibility::Private);
  EXPECT_EQ(deck.study_history_bundle_hash, bundle_hash(test_bundles().study_history));
  EXPECT_EQ(deck.metadata.card_count(), 2u);

  auto own = store_->download_deck(kDeckA, DownloadScope::Owner, std::string(kAlice));
  ASSERT_TRUE(own.ok()) << own.error().message();
  // The owner now downloads the study-history bytes, not the first content.
  EXPECT_EQ(own->bundle.read_bytes().value(), test_bundles().study_history);
  // A Private deck is refused in the shared scope to anonymous requesters and to its owner alike.
  for (const std::optional<std::string>& requester :
       {std::optional<std::string>(), std::optional<std::string>(kAlice)}) {
    EXPECT_EQ(store_->download_deck(kDeckA, DownloadScope::Shared, requester).error(),
              SyncStoreError::download_refused(AccessRefusal::NotAllowed));
  }
  // Going Private also drops the deck from the public listing and refuses its public details.
  EXPECT_TRUE(store_->list_public_decks()->empty());
  EXPECT_EQ(store_->get_public_deck(kDeckA).error(),
            SyncStoreError::download_refused(AccessRefusal::NotAllowed));
}

// Whatever a deck's earlier life left, its new life serves only its own bundles.
TEST_P(SyncStoreConformance, ADeckMadeAgainAfterADeletionServesOnlyItsNewBundle) {
  upload_ok(Upload{});
  ASSERT_TRUE(store_->delete_deck(kDeckA, kAlice).ok());
  // Sent with no expected revision, as a new deck after the deletion. Its record and both download
  // scopes must show other_content and its metadata, not anything from the deleted life.
  const std::string again = upload_ok(Upload{.content = &test_bundles().other_content});
  const DeckRecord deck = store_->list_owner_decks(kAlice)->front();
  EXPECT_EQ(deck.content_bundle_hash, bundle_hash(test_bundles().other_content));
  EXPECT_EQ(deck.metadata.card_count(), 3u);
  EXPECT_EQ(deck.metadata.title(), "Verbs again");
  for (DownloadScope scope : {DownloadScope::Owner, DownloadScope::Shared}) {
    auto served = store_->download_deck(kDeckA, scope, std::string(kAlice));
    ASSERT_TRUE(served.ok()) << served.error().message();
    EXPECT_EQ(served->bundle.read_bytes().value(), test_bundles().other_content);
  }
  const std::string next = upload_ok(Upload{.expected = again});
  // Stores that number revisions per deck restart at 1 for the new life instead of continuing from
  // the deleted one.
  if (GetParam().revisions_per_deck) {
    EXPECT_EQ(again, "1");
    EXPECT_EQ(next, "2");
  }
  auto served = store_->download_deck(kDeckA, DownloadScope::Owner, std::string(kAlice));
  ASSERT_TRUE(served.ok()) << served.error().message();
  // The following upload, with default content, replaces other_content in what is served.
  EXPECT_EQ(served->bundle.read_bytes().value(), test_bundles().content);
}

// Uploads that expect the same revision race through one SyncState, as requests do: one
// is stored, each other one is told which revision it lost to.
TEST_P(SyncStoreConformance, RacingUploadsOfOneRevisionHaveExactlyOneWinner) {
  std::string expected = upload_ok(Upload{});
  SyncState& state = shared_state();
  // Three rounds of four racers. Each round's winner becomes the revision expected in the next
  // round, so every round races on a fresh revision.
  for (int round = 0; round < 3; ++round) {
    // The racer threads update these concurrently, hence the atomic counter and the lock around
    // winners.
    std::atomic<int> conflicts = 0;
    std::vector<std::string> winners;
    std::mutex winners_lock;
    std::vector<std::thread> racers;
    for (int i = 0; i < 4; ++i) {
      racers.emplace_back([&] {
        auto outcome = upload_deck(state, Upload{.expected = expected}.request());
        if (outcome.ok()) {
          const std::lock_guard<std::mutex> held(winners_lock);
          winners.push_back(outcome->revision);
        } else if (outcome.error().message().starts_with("remote revision conflict: expected " +
                                                         expected + ", found ")) {
          ++conflicts;
        } else {
          // Any other error fails the test without stopping the other racers.
          ADD_FAILURE() << outcome.error().message();
        }
      });
    }
    // All racers are joined before the counts are read, so the checks see every outcome.
    for (std::thread& racer : racers) racer.join();
    ASSERT_EQ(winners.size(), 1u);
    EXPECT_EQ(conflicts.load(), 3);
    // The stored revision must be the one the single winner was told.
    EXPECT_EQ(list_owner_decks(state, kAlice).value().front().revision, winners.front());
    expected = winners.front();
  }
}

}  // namespace feruna::testing
