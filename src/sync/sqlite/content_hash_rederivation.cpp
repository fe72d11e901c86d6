/*
 * Brings recorded content hashes and lengths up to date at start-up in two passes. Each pass first
 * lists matching deck UUIDs by an SQL condition, then handles one row at a time: it looks the row
 * up again, derives from its bundle, writes through an UPDATE guarded on the bundle the row still
 * names, and tells a RederivationReport. Database errors end the run. Unreadable bundles and
 * invalid rows become skips. The length pass runs second, so rows the first pass re-derived
 * already have a length and are not listed again.
 */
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

// The rows one pass takes: a condition on decks whose parameter ?1 is kDerivationVersion.
struct RederivationPass {
  // Spliced into the SQL text, not bound; only ?1 is a parameter.
  std::string_view rows;
  RederivationCause cause;
};

// The IS NOT NULL test keeps content rows, which have no study-history hash, out of this pass.
constexpr RederivationPass kOtherEngines{
    "study_history_bundle_hash IS NOT NULL AND derivation_version <> ?1",
    RederivationCause::OtherEngine};
// After kOtherEngines, which records the length of every row it derives.
constexpr RederivationPass kMissingLengths{
    "content_bundle_length IS NULL AND "
    "(study_history_bundle_hash IS NULL OR derivation_version = ?1)",
    RederivationCause::MissingLength};

// Only the UUIDs are held: the rows are read one at a time as they are re-derived.
Result<std::vector<std::string>, SyncStoreError> pass_deck_uuids(SqliteConnection& db,
                                                                 const RederivationPass& pass) {
  FERUNA_TRY(auto statement, db.prepare("SELECT deck_uuid FROM decks WHERE " +
                                        std::string(pass.rows) + " ORDER BY deck_uuid"));
  // Both pass conditions use ?1 for the current engine version.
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
  // Each failing step's error is reduced to its message; `rederive_row` turns that message into a
  // skip rather than an error.
  auto file = read_row_bundle_file(bundles, deck);
  if (!file) return make_err(file.error().message());
  auto bytes = row_bundle_bytes(*file);
  if (!bytes) return make_err(bytes.error().message());
  auto digest = content_only_bundle_digest(*bytes);
  if (!digest) return make_err(digest.error().message());
  // `bundle_bytes` is the size of the stored bundle that was read, for the report; the row's new
  // length is `digest.length`, the length of the derived content-only bundle.
  return Rederived{std::move(digest).value(), bytes->size()};
}

// The row changes only while it still holds the bundle that was derived.
Result<Unit, SyncStoreError> store_rederived(SqliteConnection& db, const DeckRecord& deck,
                                             const ContentOnlyDigest& digest) {
  FERUNA_TRY(auto update, db.prepare("UPDATE decks SET content_bundle_hash = ?1, "
                                     "derivation_version = ?2, content_bundle_length = ?5 "
                                     "WHERE deck_uuid = ?3 AND study_history_bundle_hash = ?4"));
  // ?5 is bound after ?4 although it appears earlier in the SQL; SQLite matches numbered
  // parameters by number. If the row was re-uploaded meanwhile, the WHERE matches nothing and the
  // run succeeds without changing it.
  return update.bind(1, std::string_view(digest.hash))
      .bind(2, kDerivationVersion)
      .bind(3, std::string_view(deck.deck_uuid))
      .bind(4, deck.study_history_bundle_hash)
      .bind(5, stored_deck_count(digest.length))
      .run();
}

// A content deck's content bundle is the file it keeps: its length is the file's, learnt
// without reading the bytes. The row changes only while it still names that bundle.
Result<Unit, SyncStoreError> record_file_length(SqliteConnection& db,
                                                const BundleBlobStore& bundles,
                                                const DeckRecord& deck,
                                                RederivationReport& report) {
  // The file is only opened to learn its length; its bytes are never read.
  auto file = bundles.open_bundle_file(deck.deck_uuid, row_bundle_file_name(deck));
  if (!file) {
    report.skipped(deck.deck_uuid, file.error().message());
    return Unit{};
  }
  FERUNA_TRY(auto update, db.prepare("UPDATE decks SET content_bundle_length = ?1 "
                                     "WHERE deck_uuid = ?2 AND study_history_bundle_hash IS NULL "
                                     "AND content_bundle_hash = ?3"));
  FERUNA_RETURN_IF_ERROR(update.bind(1, stored_deck_count(file->length))
                             .bind(2, std::string_view(deck.deck_uuid))
                             .bind(3, std::string_view(deck.content_bundle_hash))
                             .run());
  // Reports zero bytes because nothing was read, so the summary's MB covers only derived bundles.
  report.rederived(0);
  return Unit{};
}

Result<Unit, SyncStoreError> rederive_row(SqliteConnection& db, const BundleBlobStore& bundles,
                                          const std::string& uuid, RederivationReport& report) {
  auto deck = lookup_deck(db, uuid);
  // Only Database-kind errors end the pass; any other lookup failure, such as invalid metadata in
  // the row, skips this deck.
  if (!deck && deck.error().kind() == SyncStoreError::Kind::Database) {
    return make_err(std::move(deck).error());
  }
  if (!deck) {
    report.skipped(uuid, deck.error().message());
    return Unit{};
  }
  // The row was deleted after the listing; it is neither counted nor warned about.
  if (!deck.value()) return Unit{};
  // A row without a study-history hash is a content deck, so only its file length is recorded.
  if (!deck.value()->study_history_bundle_hash) {
    return record_file_length(db, bundles, *deck.value(), report);
  }
  auto derived = rederive_bundle(bundles, *deck.value());
  if (!derived) {
    report.skipped(uuid, derived.error());
    return Unit{};
  }
  FERUNA_RETURN_IF_ERROR(store_rederived(db, *deck.value(), derived->digest));
  report.rederived(derived->bundle_bytes);
  return Unit{};
}

Result<RederivationCounts, SyncStoreError> run_pass(SqliteConnection& db,
                                                    const BundleBlobStore& bundles,
                                                    const RederivationPass& pass) {
  FERUNA_TRY(auto uuids, pass_deck_uuids(db, pass));
  // With no rows, no report is created, so nothing is printed.
  if (uuids.empty()) return RederivationCounts{};
  RederivationReport report(uuids.size(), kDerivationVersion, pass.cause);
  for (const std::string& uuid : uuids) {
    FERUNA_RETURN_IF_ERROR(rederive_row(db, bundles, uuid, report));
  }
  return report.finish();
}

}  // namespace

Result<RederivationCounts, SyncStoreError> rederive_content_hashes(SqliteConnection& db,
                                                                   const BundleBlobStore& bundles) {
  // The order matters: the first pass fills in the length of every row it derives, so the second
  // pass leaves those rows alone.
  FERUNA_TRY(const auto other_engines, run_pass(db, bundles, kOtherEngines));
  FERUNA_TRY(const auto missing_lengths, run_pass(db, bundles, kMissingLengths));
  return RederivationCounts{other_engines.rederived + missing_lengths.rederived,
                            other_engines.skipped + missing_lengths.skipped};
}

}  // namespace feruna
