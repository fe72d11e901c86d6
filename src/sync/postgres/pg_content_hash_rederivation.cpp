/*
 * Runs two passes over the decks table. The first re-derives content hashes of study-history rows
 * carrying another derivation version, and the second fills in missing content lengths. Each pass
 * lists matching UUIDs first. It then handles every row in its own transaction, which takes the
 * deck lock and re-applies the pass's condition to that row alone, so a row finished meanwhile
 * counts as Current. Outcomes feed one RederivationReport per pass, and the counts of both passes
 * are summed.
 */
#include "sync/postgres/pg_content_hash_rederivation.h"

#include <optional>
#include <string>
#include <vector>

#include "sync/bundle/content_only_bundle.h"
#include "sync/bundle/derivation_version.h"
#include "sync/model/sync_bundle.h"
#include "sync/postgres/pg_bundle_chunks.h"
#include "sync/postgres/pg_bundle_view.h"
#include "sync/postgres/pg_transaction.h"
#include "sync/stored_deck_row.h"

namespace feruna {
namespace {

// The rows one pass takes: a FROM clause on decks whose parameter $1 is kDerivationVersion.
struct RederivationPass {
  // Appended after a SELECT list. rederive_row adds "AND deck_uuid = $2", so $1 stays
  // kDerivationVersion in every query.
  std::string_view rows;
  RederivationCause cause;
};

// The order matters. A study-history row the first pass skipped keeps its old version, so the
// second pass's "derivation_version = $1" leaves it out too.
constexpr RederivationPass kOtherEngines{
    "FROM decks WHERE study_history_bundle_hash IS NOT NULL AND derivation_version <> $1",
    RederivationCause::OtherEngine};
// After kOtherEngines, which records the length of every row it derives.
constexpr RederivationPass kMissingLengths{
    "FROM decks WHERE content_bundle_length IS NULL AND "
    "(study_history_bundle_hash IS NULL OR derivation_version = $1)",
    RederivationCause::MissingLength};

// Only the UUIDs are held: the rows are read one at a time as they are re-derived.
Result<std::vector<std::string>, SyncStoreError> pass_deck_uuids(PgConnection& db,
                                                                 const RederivationPass& pass) {
  FERUNA_TRY(auto found,
             db.exec("SELECT deck_uuid " + std::string(pass.rows) + " ORDER BY deck_uuid",
                     {kDerivationVersion}));
  std::vector<std::string> uuids;
  // Only UUIDs are collected, so memory grows with the row count, not with bundle sizes.
  for (int row = 0; row < found.rows(); ++row) uuids.push_back(found.text(row, 0));
  return uuids;
}

struct RowOutcome {
  // Current is the default: the row no longer matched its pass.
  enum class State { Current, Rederived, Skipped } state = State::Current;
  uint64_t bundle_bytes = 0;
  std::string reason;  // why it was skipped
};

RowOutcome skipped(std::string reason) {
  return RowOutcome{RowOutcome::State::Skipped, 0, std::move(reason)};
}

// A content deck's content bundle is the one it keeps: its length is the recorded byte count,
// learnt without reading the chunks.
Result<RowOutcome, SyncStoreError> record_kept_length(PgConnection& tx, const std::string& uuid) {
  // A join update. Zero affected rows means the deck has no deck_bundles row, so the row is
  // skipped.
  FERUNA_TRY(auto updated,
             tx.exec("UPDATE decks SET content_bundle_length = deck_bundles.byte_count "
                     "FROM deck_bundles WHERE decks.deck_uuid = $1 "
                     "AND deck_bundles.deck_uuid = decks.deck_uuid",
                     {uuid}));
  if (updated.affected_rows() == 0) return skipped(pg_bundle_missing(uuid).message());
  // Nothing was read, so no bundle bytes are counted.
  return RowOutcome{RowOutcome::State::Rederived, 0, {}};
}

// Inside the row's transaction: Current when another server or an upload got there first.
Result<RowOutcome, SyncStoreError> rederive_row(PgConnection& tx, const std::string& uuid,
                                                const RederivationPass& pass) {
  // The lock comes before the re-check, so a concurrent upload or another server's pass cannot
  // change the row between check and update.
  FERUNA_RETURN_IF_ERROR(lock_for_transaction(tx, PgLockSpace::Deck, uuid));
  FERUNA_TRY(auto found, tx.exec("SELECT study_history_bundle_hash " + std::string(pass.rows) +
                                     " AND deck_uuid = $2",
                                 {kDerivationVersion, uuid}));
  // Another server or an upload already handled this row.
  if (found.rows() == 0) return RowOutcome{};
  const std::optional<std::string> study_hash = found.optional_text(0, 0);
  // A NULL study-history hash marks a content deck, which only the second pass matches.
  if (!study_hash) return record_kept_length(tx, uuid);
  auto bundle = read_pg_bundle_view(tx, uuid);
  // InvalidMetadata means the bundle is missing or incomplete, and only that row is skipped.
  // Database and Io errors end the whole run.
  if (!bundle && bundle.error().kind() != SyncStoreError::Kind::InvalidMetadata) {
    return make_err(std::move(bundle).error());
  }
  if (!bundle) return skipped(bundle.error().message());
  const std::string_view bytes = bundle->bytes();
  // The stored bytes must match the recorded study-history hash before anything is derived from
  // them.
  if (auto hash = checked_bundle_hash(bytes, *study_hash); !hash) {
    return skipped(hash.error().message());
  }
  auto digest = content_only_bundle_digest(bytes);
  if (!digest) return skipped(digest.error().message());
  // Parameters are bound by position in the list, so $4 is the fourth entry: the derived length
  // converted by stored_deck_count.
  FERUNA_RETURN_IF_ERROR(
      tx.exec("UPDATE decks SET content_bundle_hash = $1, derivation_version = $2, "
              "content_bundle_length = $4 WHERE deck_uuid = $3",
              {digest->hash, kDerivationVersion, uuid, stored_deck_count(digest->length)}));
  return RowOutcome{RowOutcome::State::Rederived, bytes.size(), {}};
}

Result<RederivationCounts, SyncStoreError> run_pass(PgConnection& db,
                                                    const RederivationPass& pass) {
  FERUNA_TRY(auto uuids, pass_deck_uuids(db, pass));
  // An empty pass creates no report, so nothing is printed.
  if (uuids.empty()) return RederivationCounts{};
  RederivationReport report(uuids.size(), kDerivationVersion, pass.cause);
  for (const std::string& uuid : uuids) {
    // An error on one row ends the pass, and rows already committed stay done.
    FERUNA_TRY(auto outcome, pg_transaction<RowOutcome>(db, "BEGIN", [&](PgConnection& tx) {
                 return rederive_row(tx, uuid, pass);
               }));
    if (outcome.state == RowOutcome::State::Rederived) report.rederived(outcome.bundle_bytes);
    if (outcome.state == RowOutcome::State::Skipped) report.skipped(uuid, outcome.reason);
  }
  return report.finish();
}

}  // namespace

Result<RederivationCounts, SyncStoreError> rederive_pg_content_hashes(PgConnection& db) {
  // The first pass runs before the second, which depends on it.
  FERUNA_TRY(const auto other_engines, run_pass(db, kOtherEngines));
  FERUNA_TRY(const auto missing_lengths, run_pass(db, kMissingLengths));
  return RederivationCounts{other_engines.rederived + missing_lengths.rederived,
                            other_engines.skipped + missing_lengths.skipped};
}

}  // namespace feruna
