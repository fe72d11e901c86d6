#include "sync/sqlite/deck_rows.h"

#include "base/result.h"
#include "base/unicode_text.h"
#include "sync/model/deck_uuid.h"

namespace feruna {

const std::string_view kDeckColumnList =
    "SELECT deck_uuid, owner_identity, visibility, revision, content_bundle_hash, "
    "study_history_bundle_hash, last_upload_device_name, deck_title, deck_name, "
    "deck_card_count, deck_audio_file_count, deck_managed_audio_file_count, "
    "deck_audio_formats ";

namespace {

enum Column {
  kUuid,
  kOwner,
  kVisibility,
  kRevision,
  kContentHash,
  kStudyHistoryHash,
  kDeviceName,
  kTitle,
  kDeckName,
  kCardCount,
  kAudioFileCount,
  kManagedAudioFileCount,
  kAudioFormats,
};

Result<std::optional<uint64_t>, SyncStoreError> read_count(const SqliteStatement& row, int column,
                                                           std::string_view name) {
  const std::optional<int64_t> value = row.optional_integer(column);
  if (!value) return std::optional<uint64_t>();
  if (*value < 0) {
    return make_err(
        SyncStoreError::invalid_metadata(std::string(name) + " must be a non-negative integer"));
  }
  return std::optional<uint64_t>(static_cast<uint64_t>(*value));
}

// Blank text is the empty list; otherwise each comma-separated part is one format, and a
// line break inside a part is refused before any other metadata check.
Result<std::vector<std::string>, SyncStoreError> read_audio_formats(std::string_view stored) {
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

Result<DeckMetadata, SyncStoreError> read_metadata(const SqliteStatement& row) {
  std::optional<uint64_t> counts[3];
  const std::pair<int, std::string_view> count_columns[3] = {
      {kCardCount, "deck_card_count"},
      {kAudioFileCount, "deck_audio_file_count"},
      {kManagedAudioFileCount, "deck_managed_audio_file_count"}};
  for (int i = 0; i < 3; ++i) {
    FERUNA_TRY(auto count, read_count(row, count_columns[i].first, count_columns[i].second));
    counts[i] = count;
  }
  FERUNA_TRY(auto formats, read_audio_formats(row.text(kAudioFormats)));
  auto metadata = DeckMetadata::create(row.optional_text(kTitle), row.optional_text(kDeckName),
                                       counts[0], counts[1], counts[2], std::move(formats));
  if (!metadata) return make_err(SyncStoreError::invalid_metadata(metadata.error().message()));
  return std::move(metadata).value();
}

}  // namespace

Result<std::string, SyncStoreError> parse_stored_deck_uuid(std::string_view stored) {
  auto uuid = parse_deck_uuid(stored);
  if (!uuid) {
    return make_err(SyncStoreError::invalid_metadata("invalid deck UUID in database: " +
                                                     uuid.error().message()));
  }
  return std::move(uuid).value();
}

Result<DeckRecord, SyncStoreError> read_deck_row(const SqliteStatement& row) {
  FERUNA_TRY(auto uuid, parse_stored_deck_uuid(row.text(kUuid)));
  const std::optional<DeckVisibility> visibility = parse_deck_visibility(row.text(kVisibility));
  if (!visibility) return make_err(SyncStoreError::invalid_metadata("unknown deck visibility"));
  const int64_t revision = row.integer(kRevision);
  if (revision < 1) {
    return make_err(SyncStoreError::invalid_metadata("stored revision must be positive"));
  }
  FERUNA_TRY(auto metadata, read_metadata(row));
  return DeckRecord{
      .deck_uuid = std::move(uuid),
      .owner_identity = row.text(kOwner),
      .visibility = *visibility,
      .revision = std::to_string(revision),
      .content_bundle_hash = row.text(kContentHash),
      .study_history_bundle_hash = row.optional_text(kStudyHistoryHash),
      .last_upload_device_name = row.optional_text(kDeviceName),
      .metadata = std::move(metadata),
  };
}

Result<std::vector<DeckRecord>, SyncStoreError> query_decks(
    SqliteConnection& db, std::string_view from_clause,
    const std::optional<std::string>& parameter) {
  FERUNA_TRY(auto statement, db.prepare(std::string(kDeckColumnList) + std::string(from_clause)));
  if (parameter) statement.bind(1, std::string_view(*parameter));
  std::vector<DeckRecord> records;
  while (true) {
    FERUNA_TRY(auto row, statement.step());
    if (!row) return records;
    FERUNA_TRY(auto record, read_deck_row(statement));
    records.push_back(std::move(record));
  }
}

Result<std::optional<DeckRecord>, SyncStoreError> lookup_deck(SqliteConnection& db,
                                                              const std::string& deck_uuid) {
  FERUNA_TRY(auto found, query_decks(db, "FROM decks WHERE deck_uuid = ?1", deck_uuid));
  if (found.empty()) return std::optional<DeckRecord>();
  return std::optional<DeckRecord>(std::move(found.front()));
}

Result<std::optional<std::string>, SyncStoreError> stored_revision(SqliteConnection& db,
                                                                   const std::string& deck_uuid) {
  FERUNA_TRY(auto statement, db.prepare("SELECT revision FROM decks WHERE deck_uuid = ?1"));
  FERUNA_TRY(auto row, statement.bind(1, std::string_view(deck_uuid)).step());
  if (!row) return std::optional<std::string>();
  return std::optional<std::string>(std::to_string(statement.integer(0)));
}

}  // namespace feruna
