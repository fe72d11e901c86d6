/*
 * Adds account-page cases to the parameterised SyncStoreConformance suite, so every store it runs
 * against must agree on them. Sessions are made through the SyncState helpers, then listed, looked
 * up and revoked, while advance_clock moves the test clock that decides when a use is recorded and
 * when a page sign-in lapses. CollectedSnapshot plays the reader a store feeds from
 * read_account_snapshot, so the holder's copy can be compared with the store's own listings.
 * Acceptances are applied to a pending login before they are recorded.
 */
#pragma once
// What the account page reads and ends, in the shared store suite (SyncStoreConformance):
// the owner's sessions with their device and last use, sessions ended by their opaque id,
// the privacy acceptances on record, and the page's own sign-ins.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "login_conformance.h"
#include "sync/account_service.h"
#include "sync/account_snapshot.h"
#include "sync/model/auth_token.h"
#include "sync_store_conformance.h"

namespace feruna::testing {

// Alice's phone session is made at start and her unnamed laptop session ten seconds later, so the
// listing must show the phone first with both times equal to start, then the laptop with no device
// name at start + 10; Bob's session must not appear.
TEST_P(SyncStoreConformance, SessionsShowTheirDeviceAndAreEndedByTheirOpaqueId) {
  SyncState& state = shared_state();
  const int64_t start = now();
  const CreatedSession phone = create_session(state, kAlice, std::string("Phone")).value();
  advance_clock(10);
  const CreatedSession laptop = create_session(state, kAlice, std::nullopt).value();
  const CreatedSession bobs = create_session(state, kBob, std::string("Phone")).value();

  auto listed = list_owner_sessions(state, kAlice).value();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].device_name, "Phone");
  EXPECT_EQ(listed[0].created_at_unix_seconds, start);
  EXPECT_EQ(listed[0].last_used_at_unix_seconds, start);
  EXPECT_EQ(listed[1].device_name, std::nullopt);
  EXPECT_EQ(listed[1].created_at_unix_seconds, start + 10);
  const std::string phone_id = listed[0].session_id;
  // The opaque id is 32 characters and must appear in neither the bearer token nor its digest, so
  // knowing the id gives away neither.
  EXPECT_EQ(phone_id.size(), 32u);
  EXPECT_NE(phone_id, listed[1].session_id);
  EXPECT_EQ(token_digest(phone.bearer_token).find(phone_id), std::string::npos);
  EXPECT_EQ(phone.bearer_token.find(phone_id), std::string::npos);

  // Another owner's id, or an unknown one, ends nothing.
  EXPECT_FALSE(revoke_owner_session(state, kBob, phone_id).value());
  EXPECT_FALSE(revoke_owner_session(state, kAlice, "0123456789abcdef0123456789abcdef").value());
  // Revoking the phone succeeds once and returns false after that; only the phone's bearer token
  // stops resolving.
  EXPECT_TRUE(revoke_owner_session(state, kAlice, phone_id).value());
  EXPECT_FALSE(revoke_owner_session(state, kAlice, phone_id).value());
  EXPECT_EQ(lookup_session(state, phone.bearer_token).value(), std::nullopt);
  EXPECT_EQ(lookup_session(state, laptop.bearer_token).value(), kAlice);
  EXPECT_EQ(lookup_session(state, bobs.bearer_token).value(), kBob);
}

// A use is recorded only once the last one recorded is a minute old.
TEST_P(SyncStoreConformance, SessionUseIsRecordedAtMostOnceAMinute) {
  // Trace: a lookup at start + 59 leaves last use at start; at start + 60 it is recorded; at start
  // + 119 only 59 seconds have passed since that record, so it stays at start + 60. The creation
  // time never moves.
  SyncState& state = shared_state();
  const int64_t start = now();
  const CreatedSession session = create_session(state, kAlice, std::nullopt).value();
  const auto last_used = [&] {
    return list_owner_sessions(state, kAlice).value().at(0).last_used_at_unix_seconds;
  };
  advance_clock(59);
  ASSERT_EQ(lookup_session(state, session.bearer_token).value(), kAlice);
  EXPECT_EQ(last_used(), start);
  advance_clock(1);
  ASSERT_EQ(lookup_session(state, session.bearer_token).value(), kAlice);
  EXPECT_EQ(last_used(), start + 60);
  advance_clock(59);
  ASSERT_EQ(lookup_session(state, session.bearer_token).value(), kAlice);
  EXPECT_EQ(last_used(), start + 60);
  EXPECT_EQ(list_owner_sessions(state, kAlice).value().at(0).created_at_unix_seconds, start);
}

TEST_P(SyncStoreConformance, AccountPageSignInsLastFifteenMinutesUntilEnded) {
  SyncState& state = shared_state();
  // The space before c1's owner is trimmed, since account_page_owner later returns plain kAlice;
  // an owner of a single space is refused.
  ASSERT_TRUE(open_account_page(state, "sha256:c1", " " + std::string(kAlice)).ok());
  ASSERT_TRUE(open_account_page(state, "sha256:c2", kAlice).ok());
  ASSERT_TRUE(open_account_page(state, "sha256:c3", kBob).ok());
  EXPECT_EQ(auth_text(open_account_page(state, "sha256:c4", " ").error()),
            "owner_identity must not be empty");
  EXPECT_EQ(account_page_owner(state, "sha256:c1").value(), kAlice);
  EXPECT_EQ(account_page_owner(state, "sha256:unknown").value(), std::nullopt);

  // A sign-in ends either when its page is closed or when its owner's account is deleted.
  ASSERT_TRUE(close_account_page(state, "sha256:c2").ok());
  EXPECT_EQ(account_page_owner(state, "sha256:c2").value(), std::nullopt);
  ASSERT_TRUE(delete_account(state, kBob).ok());
  EXPECT_EQ(account_page_owner(state, "sha256:c3").value(), std::nullopt);

  // c1 was opened at the clock's start, so it still resolves 899 seconds later and not at 900,
  // fifteen minutes.
  advance_clock(899);
  EXPECT_EQ(account_page_owner(state, "sha256:c1").value(), kAlice);
  advance_clock(1);
  EXPECT_EQ(account_page_owner(state, "sha256:c1").value(), std::nullopt);
}

TEST_P(SyncStoreConformance, PrivacyAcceptancesOnRecordAreListedWithoutTheirLogin) {
  SyncState& state = shared_state();
  // The record keeps the time applied to the login, five seconds before recording, and must equal
  // the expected value field by field; Bob, who accepted nothing, gets an empty list.
  PendingLogin login = create_pending_login(state).value();
  const int64_t accepted_at = now() - 5;
  apply_acceptance(login, kAcceptance, accepted_at);
  ASSERT_TRUE(record_privacy_acceptance(state, kAlice, login).ok());
  const auto acceptances = privacy_acceptances(state, kAlice).value();
  ASSERT_EQ(acceptances.size(), 1u);
  EXPECT_EQ(acceptances[0],
            (PrivacyAcceptance{kAlice, "2026-01", "sha256:notice", "consent", accepted_at, ""}));
  EXPECT_TRUE(privacy_acceptances(state, kBob).value().empty());
}

// Collects what a store hands over for the holder's copy.
class CollectedSnapshot final : public AccountSnapshotReader {
 public:
  Result<Unit, SyncStoreError> records(const AccountRecords& records) override {
    taken = records;
    return Unit{};
  }
  // Joins the slices that bytes.read delivers and returns at once if the read or the callback
  // fails; otherwise appends the deck's uuid with its bytes, so bundles keeps the order the store
  // hands decks over.
  Result<Unit, SyncStoreError> bundle(const DeckRecord& deck,
                                      const SnapshotBundle& bytes) override {
    std::string whole;
    FERUNA_RETURN_IF_ERROR(bytes.read([&](std::string_view slice) -> Result<Unit, SyncStoreError> {
      whole += slice;
      return Unit{};
    }));
    bundles.emplace_back(deck.deck_uuid, std::move(whole));
    return Unit{};
  }

  AccountRecords taken;
  std::vector<std::pair<std::string, std::string>> bundles;
};

// The holder's copy holds the owner's records and each deck's kept bundle, in deck order,
// and nothing of another owner; the page's sizes are the kept bundles' lengths.
TEST_P(SyncStoreConformance, AccountSnapshotHoldsTheOwnersRecordsAndKeptBundles) {
  // Alice gets kDeckB with only a study-history bundle and, from the default Upload, the kDeckA
  // content bundle the expectation below names; Bob's deck and session are there to show nothing
  // of his leaks into Alice's copy.
  const TestBundles& bundles = test_bundles();
  upload_ok(Upload{.uuid = kDeckB, .content = nullptr, .study_history = &bundles.study_history});
  upload_ok(Upload{});
  upload_ok(Upload{.uuid = "2a0e6b1c-7f3d-4e5a-9b4c-9d8f7e6a5b43", .owner = kBob});
  ASSERT_TRUE(store_->create_session(kAlice, std::string("Phone")).ok());
  ASSERT_TRUE(store_->create_session(kBob, std::nullopt).ok());
  PendingLogin login = store_->create_pending_login().value();
  apply_acceptance(login, kAcceptance, now());
  ASSERT_TRUE(store_->record_privacy_acceptance(kAlice, login).ok());

  CollectedSnapshot snapshot;
  ASSERT_TRUE(store_->read_account_snapshot(kAlice, snapshot).ok());
  EXPECT_EQ(snapshot.taken.owner_identity, kAlice);
  EXPECT_EQ(snapshot.taken.decks, store_->list_owner_decks(kAlice).value());
  EXPECT_EQ(snapshot.taken.sessions, store_->list_owner_sessions(kAlice).value());
  EXPECT_EQ(snapshot.taken.acceptances, store_->privacy_acceptances(kAlice).value());
  ASSERT_EQ(snapshot.taken.acceptances.size(), 1u);
  // kDeckA comes first although it was uploaded second, matching the order list_owner_decks gives.
  const std::vector<std::pair<std::string, std::string>> kept = {{kDeckA, bundles.content},
                                                                 {kDeckB, bundles.study_history}};
  EXPECT_EQ(snapshot.bundles, kept);
  EXPECT_EQ(snapshot.taken.bundle_bytes,
            (std::vector<uint64_t>{bundles.content.size(), bundles.study_history.size()}));

  const auto sized = store_->list_owner_sized_decks(kAlice).value();
  ASSERT_EQ(sized.size(), 2u);
  EXPECT_EQ(sized[0], (SizedDeck{snapshot.taken.decks[0], bundles.content.size()}));
  EXPECT_EQ(sized[1], (SizedDeck{snapshot.taken.decks[1], bundles.study_history.size()}));

  CollectedSnapshot nobody;
  ASSERT_TRUE(store_->read_account_snapshot("acct:nobody@example.org", nobody).ok());
  EXPECT_TRUE(nobody.taken.decks.empty());
  EXPECT_TRUE(nobody.bundles.empty());
}

// Accepting the same notice again, on another basis and later, leaves the first on record.
TEST_P(SyncStoreConformance, FirstAcceptanceOfTheSameNoticeStays) {
  // Both logins accept the same notice version and hash, the first as consent 500 seconds ago, the
  // second as contract now; after both are recorded only the first is listed.
  SyncState& state = shared_state();
  PendingLogin first = create_pending_login(state).value();
  apply_acceptance(first, kAcceptance, now() - 500);
  PendingLogin second = create_pending_login(state).value();
  apply_acceptance(second, {kAcceptance.notice_version, kAcceptance.notice_hash, "contract"},
                   now());
  ASSERT_TRUE(record_privacy_acceptance(state, kAlice, first).ok());
  ASSERT_TRUE(record_privacy_acceptance(state, kAlice, second).ok());
  EXPECT_EQ(privacy_acceptances(state, kAlice).value(),
            (std::vector<PrivacyAcceptance>{
                {kAlice, "2026-01", "sha256:notice", "consent", now() - 500, ""}}));
}

}  // namespace feruna::testing
