#include "sync/sqlite/content_hash_rederivation.h"

#include <string>
#include <vector>

#include "sync/bundle/content_only_bundle.h"
#include "sync/bundle/derivation_version.h"
#include "sync/bundle_tree/row_bundle_file.h"
#include "sync/sqlite/deck_rows.h"
#include "sync/stored_deck_row.h"

namespace feruna {
namespace {

// Only the UUIDs are held: the rows are read one at a time as they are re-derived.
Result<std::vector<std::string>, SyncStoreError> stale_deck_uuids(SqliteConnection& db) {
  FERUNA_TRY(auto statement,
             db.prepare("SELECT deck_uuid FROM decks WHERE study_history_bundle_hash IS NOT NULL "
                        "AND derivation_version <> ?1 ORDER BY deck_uuid"));
  statement.bind(1, kDerivationVersion);
  std::vector<std::string> uuids;
  while (true) {
    FERUNA_TRY(auto row, statement.step());
    if (!row) return uuids;
    uuids.push_back(statement.text(0));
  }
}

struct Rederived {
  ContentOnlyDigest digest;
  uint64_t bundle_bytes = 0;
};

// The fresh content-only hash and length of the deck's stored study-history bundle, or why there is
// none.
Result<Rederived, std::string> rederive_bundle(const BundleBlobStore& bundles,
                                               const DeckRecord& deck) {
  auto file = read_row_bundle_file(bundles, deck);
  if (!file) return make_err(file.error().message());
  auto bytes = row_bundle_bytes(*file);
  if (!bytes) return make_err(bytes.error().message());
  auto digest = content_only_bundle_digest(*bytes);
  if (!digest) return make_err(digest.error().message());
  return Rederived{std::move(digest).value(), bytes->size()};
}

// The row changes only while it still holds the bundle that was derived.
Result<Unit, SyncStoreError> store_rederived(SqliteConnection& db, const DeckRecord& deck,
                                             const ContentOnlyDigest& digest) {
  FERUNA_TRY(auto update, db.prepare("UPDATE decks SET content_bundle_hash = ?1, "
                                     "derivation_version = ?2, content_bundle_length = ?5 "
                                     "WHERE deck_uuid = ?3 AND study_history_bundle_hash = ?4"));
  return update.bind(1, std::string_view(digest.hash))
      .bind(2, kDerivationVersion)
      .bind(3, std::string_view(deck.deck_uuid))
      .bind(4, deck.study_history_bundle_hash)
      .bind(5, stored_deck_count(digest.length))
      .run();
}

Result<Unit, SyncStoreError> rederive_row(SqliteConnection& db, const BundleBlobStore& bundles,
                                          const std::string& uuid, RederivationReport& report) {
  auto deck = lookup_deck(db, uuid);
  if (!deck && deck.error().kind() == SyncStoreError::Kind::Database) {
    return make_err(std::move(deck).error());
  }
  if (!deck) {
    report.skipped(uuid, deck.error().message());
    return Unit{};
  }
  if (!deck.value() || !deck.value()->study_history_bundle_hash) return Unit{};
  auto derived = rederive_bundle(bundles, *deck.value());
  if (!derived) {
    report.skipped(uuid, derived.error());
    return Unit{};
  }
  FERUNA_RETURN_IF_ERROR(store_rederived(db, *deck.value(), derived->digest));
  report.rederived(derived->bundle_bytes);
  return Unit{};
}

}  // namespace

Result<RederivationCounts, SyncStoreError> rederive_content_hashes(SqliteConnection& db,
                                                                   const BundleBlobStore& bundles) {
  FERUNA_TRY(auto uuids, stale_deck_uuids(db));
  if (uuids.empty()) return RederivationCounts{};
  RederivationReport report(uuids.size(), kDerivationVersion);
  for (const std::string& uuid : uuids) {
    FERUNA_RETURN_IF_ERROR(rederive_row(db, bundles, uuid, report));
  }
  return report.finish();
}

}  // namespace feruna
