#include "sync/postgres/pg_content_hash_rederivation.h"

#include <optional>
#include <string>
#include <vector>

#include "sync/bundle/content_only_bundle.h"
#include "sync/bundle/derivation_version.h"
#include "sync/model/sync_bundle.h"
#include "sync/postgres/pg_bundle_view.h"
#include "sync/postgres/pg_transaction.h"
#include "sync/stored_deck_row.h"

namespace feruna {
namespace {

constexpr std::string_view kStaleRows =
    "FROM decks WHERE study_history_bundle_hash IS NOT NULL AND derivation_version <> $1";

// Only the UUIDs are held: the rows are read one at a time as they are re-derived.
Result<std::vector<std::string>, SyncStoreError> stale_deck_uuids(PgConnection& db) {
  FERUNA_TRY(auto found,
             db.exec("SELECT deck_uuid " + std::string(kStaleRows) + " ORDER BY deck_uuid",
                     {kDerivationVersion}));
  std::vector<std::string> uuids;
  for (int row = 0; row < found.rows(); ++row) uuids.push_back(found.text(row, 0));
  return uuids;
}

struct RowOutcome {
  enum class State { Current, Rederived, Skipped } state = State::Current;
  uint64_t bundle_bytes = 0;
  std::string reason;  // why it was skipped
};

RowOutcome skipped(std::string reason) {
  return RowOutcome{RowOutcome::State::Skipped, 0, std::move(reason)};
}

// Inside the row's transaction: Current when another server or an upload got there first.
Result<RowOutcome, SyncStoreError> rederive_row(PgConnection& tx, const std::string& uuid) {
  FERUNA_RETURN_IF_ERROR(lock_for_transaction(tx, PgLockSpace::Deck, uuid));
  FERUNA_TRY(auto found, tx.exec("SELECT study_history_bundle_hash " + std::string(kStaleRows) +
                                     " AND deck_uuid = $2",
                                 {kDerivationVersion, uuid}));
  if (found.rows() == 0) return RowOutcome{};
  const std::string study_hash = found.text(0, 0);
  auto bundle = read_pg_bundle_view(tx, uuid);
  if (!bundle && bundle.error().kind() != SyncStoreError::Kind::InvalidMetadata) {
    return make_err(std::move(bundle).error());
  }
  if (!bundle) return skipped(bundle.error().message());
  const std::string_view bytes = bundle->bytes();
  if (auto hash = checked_bundle_hash(bytes, study_hash); !hash) {
    return skipped(hash.error().message());
  }
  auto digest = content_only_bundle_digest(bytes);
  if (!digest) return skipped(digest.error().message());
  FERUNA_RETURN_IF_ERROR(
      tx.exec("UPDATE decks SET content_bundle_hash = $1, derivation_version = $2, "
              "content_bundle_length = $4 WHERE deck_uuid = $3",
              {digest->hash, kDerivationVersion, uuid, stored_deck_count(digest->length)}));
  return RowOutcome{RowOutcome::State::Rederived, bytes.size(), {}};
}

}  // namespace

Result<RederivationCounts, SyncStoreError> rederive_pg_content_hashes(PgConnection& db) {
  FERUNA_TRY(auto uuids, stale_deck_uuids(db));
  if (uuids.empty()) return RederivationCounts{};
  RederivationReport report(uuids.size(), kDerivationVersion);
  for (const std::string& uuid : uuids) {
    FERUNA_TRY(auto outcome, pg_transaction<RowOutcome>(db, "BEGIN", [&](PgConnection& tx) {
                 return rederive_row(tx, uuid);
               }));
    if (outcome.state == RowOutcome::State::Rederived) report.rederived(outcome.bundle_bytes);
    if (outcome.state == RowOutcome::State::Skipped) report.skipped(uuid, outcome.reason);
  }
  return report.finish();
}

}  // namespace feruna
