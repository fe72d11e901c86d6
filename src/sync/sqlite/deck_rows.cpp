/*
 * Reads deck rows into DeckRecords. `query_decks` prepares a kept statement selecting the
 * kDeckRowColumnNames columns plus bundle_incarnation and derivation_version under a caller's FROM
 * clause, and turns each row into a record with `read_deck_row`. `lookup_deck` and
 * `stored_bundle_file_key` are single-row queries built the same way. The two appended columns
 * must stay in the order the indices below expect.
 */
#include "sync/sqlite/deck_rows.h"

#include "base/result.h"
#include "sync/bundle/derivation_version.h"
#include "sync/bundle_tree/bundle_file_names.h"

namespace feruna {
namespace {

// `read_deck_row` reads the kDeckRowColumnNames columns at 0 through 13, so the two columns
// appended by `query_decks` land at 14 and 15.
constexpr int kIncarnationColumn = 14;
constexpr int kDerivationVersionColumn = 15;

}  // namespace

// The columns in the order of kDeckRowColumnNames, then bundle_incarnation and
// derivation_version.
Result<DeckRecord, SyncStoreError> read_deck_row(const SqliteStatement& row) {
  // A NULL incarnation becomes empty, which skips the form check and is stored as none.
  std::string incarnation = row.optional_text(kIncarnationColumn).value_or("");
  // Part of a file name: anything but the form it is written in would name another file.
  if (!incarnation.empty() && !is_bundle_incarnation(incarnation)) {
    return make_err(SyncStoreError::invalid_metadata("invalid bundle incarnation in database"));
  }
  FERUNA_TRY(auto record, deck_record_from_row(StoredDeckRow{
                              .deck_uuid = row.text(0),
                              .owner_identity = row.text(1),
                              .visibility = row.text(2),
                              .revision = row.integer(3),
                              .content_bundle_hash = row.text(4),
                              .study_history_bundle_hash = row.optional_text(5),
                              .last_upload_device_name = row.optional_text(6),
                              .title = row.optional_text(7),
                              .deck_name = row.optional_text(8),
                              .card_count = row.optional_integer(9),
                              .audio_file_count = row.optional_integer(10),
                              .managed_audio_file_count = row.optional_integer(11),
                              .audio_formats = row.text(12),
                              .content_bundle_length = row.optional_integer(13),
                          }));
  record.bundle_incarnation = std::move(incarnation);
  // True only on an exact match: a row written by engine version N while the current version is
  // N+1 reads as not current.
  record.content_hash_current = row.integer(kDerivationVersionColumn) == kDerivationVersion;
  return record;
}

Result<std::vector<DeckRecord>, SyncStoreError> query_decks(
    SqliteConnection& db, std::string_view from_clause,
    const std::optional<std::string>& parameter) {
  FERUNA_TRY(auto statement, db.prepare_kept("SELECT " + std::string(kDeckRowColumnNames) +
                                             ", bundle_incarnation, derivation_version " +
                                             std::string(from_clause)));
  // Without a parameter nothing is bound, so the FROM clause must then use no ?1. The statement is
  // kept between calls, so the bind is redone on every call.
  if (parameter) statement.bind(1, std::string_view(*parameter));
  std::vector<DeckRecord> records;
  while (true) {
    FERUNA_TRY(auto row, statement.step());
    if (!row) return records;
    // One invalid row fails the whole query, not just that row.
    FERUNA_TRY(auto record, read_deck_row(statement));
    records.push_back(std::move(record));
  }
}

Result<std::optional<DeckRecord>, SyncStoreError> lookup_deck(SqliteConnection& db,
                                                              const std::string& deck_uuid) {
  FERUNA_TRY(auto found, query_decks(db, "FROM decks WHERE deck_uuid = ?1", deck_uuid));
  // Only the first match is returned.
  if (found.empty()) return std::optional<DeckRecord>();
  return std::optional<DeckRecord>(std::move(found.front()));
}

Result<std::optional<std::string>, SyncStoreError> stored_bundle_file_key(
    SqliteConnection& db, const std::string& deck_uuid) {
  FERUNA_TRY(
      auto statement,
      db.prepare_kept("SELECT revision, bundle_incarnation FROM decks WHERE deck_uuid = ?1"));
  FERUNA_TRY(auto row, statement.bind(1, std::string_view(deck_uuid)).step());
  if (!row) return std::optional<std::string>();
  // The bundle file key is built from the revision as decimal text and the incarnation, with a
  // NULL incarnation passed as empty.
  return std::optional<std::string>(bundle_file_key(std::to_string(statement.integer(0)),
                                                    statement.optional_text(1).value_or("")));
}

}  // namespace feruna
