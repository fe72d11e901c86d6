/*
 * Tests the store-independent rules for uploads, quotas, downloads, deletion and public deck
 * details. Each rule is fed StoredDeckFacts, UuidReservation or DeckRecord values built in the
 * test. Tables of cases pin both the outcome each rule picks and the order of its checks, since
 * the first failing check decides the error returned.
 */
#include "sync/deck_rules.h"

#include <gtest/gtest.h>

#include <limits>

namespace feruna {
namespace {

constexpr const char* kRuleOwner = "acct:alice@example.org";
constexpr const char* kRuleStranger = "acct:bob@example.org";

// Builds an upload of a fixed deck UUID by owner. expected is the revision the client believes
// current, or nullopt for a new deck.
UploadRequest rule_upload_by(const std::string& owner, std::optional<std::string> expected) {
  UploadRequest request;
  request.deck_uuid = "00000000-0000-4000-8000-000000000001";
  request.owner_identity = owner;
  request.expected_revision = std::move(expected);
  return request;
}

TEST(DeckRules, UploadRulesApplyInOrder) {
  using State = UuidReservation::State;
  // Both stored decks are at revision 3; they differ only in owner and visibility.
  const StoredDeckFacts mine{kRuleOwner, DeckVisibility::Private, "3"};
  const StoredDeckFacts theirs{kRuleStranger, DeckVisibility::Public, "3"};
  const UuidReservation unreserved;
  const UuidReservation held{State::Held, kRuleOwner};
  const UuidReservation taken{State::Held, kRuleStranger};
  const UuidReservation retired{State::Retired, {}};
  const std::optional<StoredDeckFacts> none;
  const std::optional<std::string> no_revision;
  struct Case {
    const char* name;
    std::optional<StoredDeckFacts> deck;
    UuidReservation reservation;
    std::optional<std::string> expected;
    Result<UploadDecision, UploadRejection> outcome;
  };
  // Only a new deck on an unreserved UUID asks for the UUID to be reserved; a UUID already held by
  // the uploader is reused.
  const Case cases[] = {
      {"new deck takes the UUID", none, unreserved, no_revision, UploadDecision{true}},
      {"new deck on own reservation", none, held, no_revision, UploadDecision{false}},
      {"next revision of own deck", mine, held, "3", UploadDecision{false}},
      // Ownership is judged before the reservation and the revision.
      {"another owner's deck", theirs, retired, "9", make_err(UploadRejection::owner_mismatch())},
      {"retired before reserved", none, retired, "9", make_err(UploadRejection::retired())},
      {"reserved for another owner", none, taken, "9",
       make_err(UploadRejection::reserved_for_another_owner())},
      {"stale revision", mine, held, "2", make_err(UploadRejection::revision_conflict("2", "3"))},
      {"revision sent for a new deck", none, unreserved, "1",
       make_err(UploadRejection::revision_conflict("1", std::nullopt))},
      {"no revision for an existing deck", mine, held, no_revision,
       make_err(UploadRejection::revision_conflict(std::nullopt, "3"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto decided =
        decide_upload(c.deck, c.reservation, rule_upload_by(kRuleOwner, c.expected));
    ASSERT_EQ(decided.ok(), c.outcome.ok());
    // A success is compared by its reserve_uuid, a failure by its rejection.
    if (decided) {
      EXPECT_EQ(decided->reserve_uuid, c.outcome->reserve_uuid);
    } else {
      EXPECT_EQ(decided.error(), c.outcome.error());
    }
  }
}

TEST(DeckRules, KeptBundleIsTheStudyHistoryOneWhenPresent) {
  const SyncBundle content = SyncBundle::create("content", bundle_hash("content"), false).value();
  const SyncBundle history = SyncBundle::create("history", bundle_hash("history"), true).value();
  UploadRequest request = rule_upload_by(kRuleOwner, std::nullopt);
  // With neither bundle the upload is refused. Otherwise the study-history bundle is kept whenever
  // present, whether or not content is also sent.
  EXPECT_EQ(kept_upload_bundle(request).error(), SyncInputError::upload_without_bundle());
  request.content_bundle = content.clone();
  EXPECT_EQ(kept_upload_bundle(request).value()->bytes(), "content");
  request.study_history_bundle = history.clone();
  EXPECT_EQ(kept_upload_bundle(request).value()->bytes(), "history");
  request.content_bundle.reset();
  EXPECT_EQ(kept_upload_bundle(request).value()->bytes(), "history");
}

TEST(DeckRules, NextRevisionCountsPerDeck) {
  // The next revision is the current one plus one, so 41 gives 42. No current revision, or text
  // that is not a number, gives 1.
  const std::pair<std::optional<std::string_view>, uint64_t> cases[] = {
      {std::nullopt, 1}, {"1", 2}, {"41", 42}, {"not a number", 1}};
  for (const auto& [current, next] : cases) EXPECT_EQ(next_deck_revision(current), next);
}

TEST(DeckRules, QuotaRefusalsNameUsageAndLimit) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  // A deck count is refused once the owner already has the limit, so 2 of 2 leaves no room.
  // Storage is refused only when the total would exceed the limit, so 100 of 100 passes.
  EXPECT_TRUE(decide_owner_deck_count(1, 2).ok());
  EXPECT_EQ(decide_owner_deck_count(2, 2).error().message(),
            "sync upload quota exceeded: owner already has 2 deck(s), limit is 2");
  EXPECT_TRUE(decide_owner_storage(100, 100).ok());
  EXPECT_EQ(decide_owner_storage(101, 100).error().message(),
            "sync upload quota exceeded: owner storage would be 101 bytes, limit is 100 bytes");
  // A size equal to the limit passes even at the largest uint64_t, and a refusal prints the full
  // number.
  EXPECT_TRUE(decide_server_storage(kMax, kMax).ok());
  EXPECT_EQ(decide_server_storage(kMax, 0).error(),
            UploadRejection::quota_exceeded("server storage would be " + std::to_string(kMax) +
                                            " bytes, limit is 0 bytes"));
}

TEST(DeckRules, DownloadScopeAndVisibility) {
  const StoredDeckFacts private_deck{kRuleOwner, DeckVisibility::Private, "1"};
  const StoredDeckFacts public_deck{kRuleOwner, DeckVisibility::Public, "1"};
  const auto allowed = AccessRefusal::NotAllowed;
  struct Case {
    std::optional<StoredDeckFacts> deck;
    DownloadScope scope;
    std::optional<std::string> requester;
    Result<ServedForm, AccessRefusal> outcome;
  };
  // A missing deck is NotFound in either scope. The Owner scope serves the bundles as uploaded
  // only to the owner, refusing strangers and anonymous requests even for a Public deck. The
  // Shared scope serves only the content, and only of a Public deck, to anyone.
  const Case cases[] = {
      {std::nullopt, DownloadScope::Owner, kRuleOwner, make_err(AccessRefusal::NotFound)},
      {std::nullopt, DownloadScope::Shared, std::nullopt, make_err(AccessRefusal::NotFound)},
      {private_deck, DownloadScope::Owner, kRuleOwner, ServedForm::AsUploaded},
      {public_deck, DownloadScope::Owner, kRuleOwner, ServedForm::AsUploaded},
      {public_deck, DownloadScope::Owner, kRuleStranger, make_err(allowed)},
      {public_deck, DownloadScope::Owner, std::nullopt, make_err(allowed)},
      {public_deck, DownloadScope::Shared, std::nullopt, ServedForm::ContentOnly},
      {public_deck, DownloadScope::Shared, kRuleStranger, ServedForm::ContentOnly},
      // A Private deck is never shared, not even with its owner.
      {private_deck, DownloadScope::Shared, kRuleOwner, make_err(allowed)},
      {private_deck, DownloadScope::Shared, std::nullopt, make_err(allowed)},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    // The cases have no names, so a failing one is traced by its index.
    SCOPED_TRACE(i);
    const Case& c = cases[i];
    const auto decided = decide_download(c.deck, c.scope, c.requester);
    ASSERT_EQ(decided.ok(), c.outcome.ok());
    if (decided) {
      EXPECT_EQ(decided.value(), c.outcome.value());
    } else {
      EXPECT_EQ(decided.error(), c.outcome.error());
    }
  }
}

TEST(DeckRules, OnlyTheOwnerDeletes) {
  const StoredDeckFacts deck{kRuleOwner, DeckVisibility::Public, "1"};
  // Deletion needs the deck's owner, and a missing deck is NotFound whoever asks.
  EXPECT_TRUE(decide_delete(deck, kRuleOwner).ok());
  EXPECT_EQ(decide_delete(deck, kRuleStranger).error(), AccessRefusal::NotAllowed);
  EXPECT_EQ(decide_delete(std::nullopt, kRuleOwner).error(), AccessRefusal::NotFound);
}

TEST(DeckRules, PublicDetailsHideTheOwnersFields) {
  DeckRecord record{
      "00000000-0000-4000-8000-000000000001",
      kRuleOwner,
      DeckVisibility::Public,
      "4",
      "c",
      "h",
      "phone",
      DeckMetadata::create("Verbs", std::nullopt, 3, std::nullopt, std::nullopt, {}).value()};
  // The public view is the record with the study-history hash and last upload device name cleared,
  // every other field unchanged.
  DeckRecord expected = record;
  expected.study_history_bundle_hash.reset();
  expected.last_upload_device_name.reset();
  EXPECT_EQ(public_deck_details(record).value(), expected);
  EXPECT_EQ(deck_facts(record).revision, "4");

  // A Private record has no public view, and an absent record gives NotFound.
  record.visibility = DeckVisibility::Private;
  EXPECT_EQ(public_deck_details(record).error(), AccessRefusal::NotAllowed);
  EXPECT_EQ(public_deck_details(std::nullopt).error(), AccessRefusal::NotFound);
  // deck_facts maps an absent record to no facts.
  EXPECT_FALSE(deck_facts(std::optional<DeckRecord>()).has_value());
}

}  // namespace
}  // namespace feruna
