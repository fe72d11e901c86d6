/*
 * Keeps each deck's bundle byte count in deck_bundle_sizes and reads sums back from it.
 * rebuild_stored_bytes clears the table, lists every deck UUID, asks the bundle store for their
 * sizes, records each one, then sets deck_bundle_totals from the table. record_stored_bytes and
 * forget_stored_bytes write single rows inside the caller's transaction, and the table's triggers
 * move the total. The summing reads go through sum, which turns a missing or negative result into
 * 0.
 */
#include "sync/sqlite/stored_bytes.h"

#include <limits>
#include <vector>

#include "sync/sqlite/collected_rows.h"
#include "sync/sqlite/deck_rows.h"
#include "sync/sqlite/sqlite_transaction.h"

namespace feruna {
namespace {

// Parses every stored UUID as it steps. The first one that fails parse_stored_deck_uuid returns
// its error, so nothing is recorded for any deck.
Result<std::vector<std::string>, SyncStoreError> all_deck_uuids(SqliteConnection& db) {
  FERUNA_TRY(auto statement, db.prepare("SELECT deck_uuid FROM decks"));
  std::vector<std::string> uuids;
  while (true) {
    FERUNA_TRY(auto row, statement.step());
    if (!row) return uuids;
    FERUNA_TRY(auto uuid, parse_stored_deck_uuid(statement.text(0)));
    uuids.push_back(std::move(uuid));
  }
}

// Reads column 0 of the first row as a signed integer. With no row the result is 0, and a negative
// total (for example -5) also comes back as 0 instead of wrapping to a huge unsigned value. A null
// parameter means nothing is bound.
Result<uint64_t, SyncStoreError> sum(SqliteConnection& db, std::string_view sql,
                                     const std::string* parameter) {
  FERUNA_TRY(auto statement, db.prepare_kept(sql));
  if (parameter != nullptr) statement.bind(1, std::string_view(*parameter));
  FERUNA_TRY(auto row, statement.step());
  const int64_t total = row ? statement.integer(0) : 0;
  return static_cast<uint64_t>(total > 0 ? total : 0);
}

}  // namespace

Result<Unit, SyncStoreError> rebuild_stored_bytes(SqliteConnection& db,
                                                  const BundleStore& bundles) {
  return in_transaction<Unit>(
      db, TransactionBegin::Immediate, [&](SqliteConnection& tx) -> Result<Unit, SyncStoreError> {
        FERUNA_RETURN_IF_ERROR(tx.exec("DELETE FROM deck_bundle_sizes"));
        FERUNA_TRY(auto uuids, all_deck_uuids(tx));
        // sizes is indexed in step with uuids below, so decks_stored_bytes must return one size
        // per UUID in the same order.
        FERUNA_TRY(auto sizes, bundles.decks_stored_bytes(uuids));
        for (size_t index = 0; index < uuids.size(); ++index) {
          FERUNA_RETURN_IF_ERROR(record_stored_bytes(tx, uuids[index], sizes[index]));
        }
        // Whatever wrote the total without its triggers, the start sets it right again.
        return tx.exec(
            "UPDATE deck_bundle_totals SET bytes = "
            "(SELECT COALESCE(SUM(bytes), 0) FROM deck_bundle_sizes)");
      });
}

Result<Unit, SyncStoreError> record_stored_bytes(SqliteConnection& db, const std::string& deck_uuid,
                                                 uint64_t bytes) {
  // SQLite integers are signed 64-bit, so any size above INT64_MAX is stored as INT64_MAX instead
  // of turning negative. For example, 2^63 is stored as 2^63-1.
  constexpr uint64_t kLargest = std::numeric_limits<int64_t>::max();
  FERUNA_TRY(auto statement,
             db.prepare_kept("INSERT INTO deck_bundle_sizes (deck_uuid, bytes) VALUES (?1, ?2) "
                             "ON CONFLICT (deck_uuid) DO UPDATE SET bytes = excluded.bytes"));
  return statement.bind(1, std::string_view(deck_uuid))
      .bind(2, static_cast<int64_t>(bytes < kLargest ? bytes : kLargest))
      .run();
}

Result<Unit, SyncStoreError> forget_stored_bytes(SqliteConnection& db,
                                                 const std::string& deck_uuid) {
  FERUNA_TRY(auto statement, db.prepare_kept("DELETE FROM deck_bundle_sizes WHERE deck_uuid = ?1"));
  return statement.bind(1, std::string_view(deck_uuid)).run();
}

Result<uint64_t, SyncStoreError> owner_stored_bytes(SqliteConnection& db,
                                                    const std::string& owner_identity) {
  return sum(db,
             "SELECT COALESCE(SUM(s.bytes), 0) FROM decks AS d "
             "JOIN deck_bundle_sizes AS s ON s.deck_uuid = d.deck_uuid "
             "WHERE d.owner_identity = ?1",
             &owner_identity);
}

Result<std::map<std::string, uint64_t>, SyncStoreError> owner_deck_stored_bytes(
    SqliteConnection& db, const std::string& owner_identity) {
  FERUNA_TRY(auto select, db.prepare("SELECT s.deck_uuid, s.bytes FROM decks AS d "
                                     "JOIN deck_bundle_sizes AS s ON s.deck_uuid = d.deck_uuid "
                                     "WHERE d.owner_identity = ?1"));
  select.bind(1, owner_identity);
  // A negative stored count reads as 0 here, as it does in sum.
  FERUNA_TRY(auto rows, collect_rows(select, [](const SqliteStatement& row) {
               const int64_t bytes = row.integer(1);
               return std::pair(row.text(0), static_cast<uint64_t>(bytes > 0 ? bytes : 0));
             }));
  return std::map<std::string, uint64_t>(rows.begin(), rows.end());
}

// The CHECK (id = 1) allows at most one totals row; if that row is absent, sum returns 0.
Result<uint64_t, SyncStoreError> all_stored_bytes(SqliteConnection& db) {
  return sum(db, "SELECT bytes FROM deck_bundle_totals", nullptr);
}

}  // namespace feruna
