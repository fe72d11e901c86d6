#include "sync/postgres/pg_deck_rows.h"

#include "base/result.h"
#include "base/unicode_text.h"
#include "sync/sqlite/deck_rows.h"

namespace feruna {

const std::string_view kPgDeckColumns =
    "SELECT deck_uuid, owner_identity, visibility, revision, content_bundle_hash, "
    "study_history_bundle_hash, last_upload_device_name, deck_title, deck_name, "
    "deck_card_count, deck_audio_file_count, deck_managed_audio_file_count, "
    "deck_audio_formats ";

namespace {

enum PgDeckColumn {
  kPgUuid,
  kPgOwner,
  kPgVisibility,
  kPgRevision,
  kPgContentHash,
  kPgStudyHistoryHash,
  kPgDeviceName,
  kPgTitle,
  kPgDeckName,
  kPgCardCount,
  kPgAudioFileCount,
  kPgManagedAudioFileCount,
  kPgAudioFormats,
};

Result<std::optional<uint64_t>, SyncStoreError> read_pg_count(const PgResult& rows, int row,
                                                              int column, std::string_view name) {
  const std::optional<int64_t> value = rows.optional_integer(row, column);
  if (!value) return std::optional<uint64_t>();
  if (*value < 0) {
    return make_err(
        SyncStoreError::invalid_metadata(std::string(name) + " must be a non-negative integer"));
  }
  return std::optional<uint64_t>(static_cast<uint64_t>(*value));
}

// As the SQLite rows: blank text is the empty list, otherwise comma-separated formats, and
// a line break inside a part is refused before any other metadata check.
Result<std::vector<std::string>, SyncStoreError> read_pg_audio_formats(std::string_view stored) {
  std::vector<std::string> formats;
  if (trim_unicode(stored).empty()) return formats;
  size_t start = 0;
  while (true) {
    const size_t comma = stored.find(',', start);
    const std::string_view part = stored.substr(start, comma - start);
    if (trim_unicode(part).find_first_of("\r\n") != std::string_view::npos) {
      return make_err(SyncStoreError::input(SyncInputError::multi_line_field("audio_format")));
    }
    formats.emplace_back(part);
    if (comma == std::string_view::npos) return formats;
    start = comma + 1;
  }
}

Result<DeckRecord, SyncStoreError> read_pg_deck_row(const PgResult& rows, int row) {
  FERUNA_TRY(auto uuid, parse_stored_deck_uuid(rows.raw(row, kPgUuid)));
  const std::optional<DeckVisibility> visibility =
      parse_deck_visibility(rows.raw(row, kPgVisibility));
  if (!visibility) return make_err(SyncStoreError::invalid_metadata("unknown deck visibility"));
  const int64_t revision = rows.integer(row, kPgRevision);
  if (revision < 1) {
    return make_err(SyncStoreError::invalid_metadata("stored revision must be positive"));
  }
  std::optional<uint64_t> counts[3];
  const std::pair<int, std::string_view> count_columns[3] = {
      {kPgCardCount, "deck_card_count"},
      {kPgAudioFileCount, "deck_audio_file_count"},
      {kPgManagedAudioFileCount, "deck_managed_audio_file_count"}};
  for (int i = 0; i < 3; ++i) {
    FERUNA_TRY(auto count,
               read_pg_count(rows, row, count_columns[i].first, count_columns[i].second));
    counts[i] = count;
  }
  FERUNA_TRY(auto formats, read_pg_audio_formats(rows.raw(row, kPgAudioFormats)));
  auto metadata =
      DeckMetadata::create(rows.optional_text(row, kPgTitle), rows.optional_text(row, kPgDeckName),
                           counts[0], counts[1], counts[2], std::move(formats));
  if (!metadata) return make_err(SyncStoreError::invalid_metadata(metadata.error().message()));
  return DeckRecord{
      .deck_uuid = std::move(uuid),
      .owner_identity = rows.text(row, kPgOwner),
      .visibility = *visibility,
      .revision = std::to_string(revision),
      .content_bundle_hash = rows.text(row, kPgContentHash),
      .study_history_bundle_hash = rows.optional_text(row, kPgStudyHistoryHash),
      .last_upload_device_name = rows.optional_text(row, kPgDeviceName),
      .metadata = std::move(metadata).value(),
  };
}

Result<uint64_t, SyncStoreError> single_count(Result<PgResult, SyncStoreError> found) {
  if (!found) return make_err(std::move(found).error());
  const int64_t count = found->integer(0, 0);
  return count < 0 ? uint64_t{0} : static_cast<uint64_t>(count);
}

}  // namespace

Result<std::vector<DeckRecord>, SyncStoreError> query_pg_decks(
    PgConnection& db, std::string_view from_clause, const std::optional<std::string>& parameter) {
  const std::string sql = std::string(kPgDeckColumns) + std::string(from_clause);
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
  return single_count(db.exec("SELECT COALESCE(SUM(byte_count), 0) FROM deck_bundles"));
}

}  // namespace feruna
