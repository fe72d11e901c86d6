/*
 * Maps PostgreSQL decks rows to DeckRecords through StoredDeckRow and deck_record_from_row. It
 * also answers the usage questions of PgStoredUsage with single-value aggregate queries.
 * query_pg_decks runs deck_row_query and stops at the first row that fails validation.
 * lookup_pg_deck narrows that query to one UUID.
 */
#include "sync/postgres/pg_deck_rows.h"

#include "base/result.h"
#include "sync/stored_deck_row.h"

namespace feruna {

Result<DeckRecord, SyncStoreError> read_pg_deck_row(const PgResult& rows, int row) {
  // Column indexes must follow kDeckRowColumnNames. integer() turns a NULL revision into 0, and
  // text() gives an empty string for NULL.
  return deck_record_from_row(StoredDeckRow{
      .deck_uuid = rows.text(row, 0),
      .owner_identity = rows.text(row, 1),
      .visibility = rows.text(row, 2),
      .revision = rows.integer(row, 3),
      .content_bundle_hash = rows.text(row, 4),
      .study_history_bundle_hash = rows.optional_text(row, 5),
      .last_upload_device_name = rows.optional_text(row, 6),
      .title = rows.optional_text(row, 7),
      .deck_name = rows.optional_text(row, 8),
      .card_count = rows.optional_integer(row, 9),
      .audio_file_count = rows.optional_integer(row, 10),
      .managed_audio_file_count = rows.optional_integer(row, 11),
      .audio_formats = rows.text(row, 12),
      .content_bundle_length = rows.optional_integer(row, 13),
  });
}

namespace {

// Takes the exec result directly, so each caller passes its query straight in.
Result<uint64_t, SyncStoreError> single_count(Result<PgResult, SyncStoreError> found) {
  if (!found) return make_err(std::move(found).error());
  // Every query passed here aggregates, so row 0 exists. A negative value, e.g. -5, becomes 0.
  const int64_t count = found->integer(0, 0);
  return count < 0 ? uint64_t{0} : static_cast<uint64_t>(count);
}

}  // namespace

Result<std::vector<DeckRecord>, SyncStoreError> query_pg_decks(
    PgConnection& db, std::string_view from_clause, const std::optional<std::string>& parameter) {
  const std::string sql = deck_row_query(from_clause);
  // Without a parameter, the from_clause must not use $1.
  auto found = parameter ? db.exec(sql, {*parameter}) : db.exec(sql);
  if (!found) return make_err(std::move(found).error());
  std::vector<DeckRecord> records;
  for (int row = 0; row < found->rows(); ++row) {
    FERUNA_TRY(auto record, read_pg_deck_row(found.value(), row));
    records.push_back(std::move(record));
  }
  return records;
}

Result<std::optional<DeckRecord>, SyncStoreError> lookup_pg_deck(PgConnection& db,
                                                                 const std::string& deck_uuid) {
  FERUNA_TRY(auto found, query_pg_decks(db, "FROM decks WHERE deck_uuid = $1", deck_uuid));
  // When several rows match, only the first is returned.
  if (found.empty()) return std::optional<DeckRecord>();
  return std::optional<DeckRecord>(std::move(found.front()));
}

Result<uint64_t, SyncStoreError> pg_owner_deck_count(PgConnection& db, const std::string& owner) {
  return single_count(db.exec("SELECT COUNT(*) FROM decks WHERE owner_identity = $1", {owner}));
}

Result<uint64_t, SyncStoreError> pg_owner_stored_bytes(PgConnection& db, const std::string& owner) {
  return single_count(
      db.exec("SELECT COALESCE(SUM(b.byte_count), 0) FROM deck_bundles b "
              "JOIN decks d ON d.deck_uuid = b.deck_uuid WHERE d.owner_identity = $1",
              {owner}));
}

Result<uint64_t, SyncStoreError> pg_total_stored_bytes(PgConnection& db) {
  // MAX reads the single running-total row, and COALESCE gives 0 when the table is empty.
  return single_count(db.exec("SELECT COALESCE(MAX(byte_count), 0) FROM deck_bundle_totals"));
}

}  // namespace feruna
