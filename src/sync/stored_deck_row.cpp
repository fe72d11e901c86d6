/*
 * Converts between decks rows and DeckRecord for the SQL stores. Query and upsert text is built
 * from the shared column lists, so reading and writing follow one column order. Each row read is
 * validated field by field into a record, and record values are turned back into their stored
 * forms: counts clamped to signed 64 bits, and formats joined with commas.
 */
#include "sync/stored_deck_row.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "base/unicode_text.h"
#include "sync/model/deck_uuid.h"

namespace feruna {
namespace {

// NULL stays absent and a negative count is refused, so any value stored_deck_count wrote, at most
// INT64_MAX, reads back.
Result<std::optional<uint64_t>, SyncStoreError> checked_count(std::optional<int64_t> value,
                                                              std::string_view column) {
  if (!value) return std::optional<uint64_t>();
  if (*value < 0) {
    return make_err(
        SyncStoreError::invalid_metadata(std::string(column) + " must be a non-negative integer"));
  }
  return std::optional<uint64_t>(static_cast<uint64_t>(*value));
}

// Blank text is the empty list; otherwise each comma-separated part is one format, and a
// line break inside a part is refused before any other metadata check.
Result<std::vector<std::string>, SyncStoreError> split_audio_formats(std::string_view stored) {
  std::vector<std::string> formats;
  // Whitespace-only text means no formats. Otherwise "mp3,ogg" gives "mp3" and "ogg", and "mp3,"
  // gives "mp3" and an empty part.
  if (trim_unicode(stored).empty()) return formats;
  size_t start = 0;
  while (true) {
    const size_t comma = stored.find(',', start);
    // On the last part comma is npos, so comma - start wraps to a huge length and substr takes the
    // rest of the text.
    const std::string_view part = stored.substr(start, comma - start);
    // The check looks at the trimmed part, but the part is kept as stored.
    if (trim_unicode(part).find_first_of("\r\n") != std::string_view::npos) {
      return make_err(SyncStoreError::input(SyncInputError::multi_line_field("audio_format")));
    }
    formats.emplace_back(part);
    if (comma == std::string_view::npos) return formats;
    start = comma + 1;
  }
}

}  // namespace

std::string deck_row_query(std::string_view from_clause) {
  return "SELECT " + std::string(kDeckRowColumnNames) + " " + std::string(from_clause);
}

// Numbers the written columns from 1. With '?' the values read "?1, ?2, …, ?15" and the updates
// "owner_identity = excluded.owner_identity, visibility = excluded.visibility, …". Column 1,
// deck_uuid, is the conflict key and is left out of SET, so a separator is added only from column
// 3 on.
std::string deck_row_upsert(char marker) {
  std::string values;
  std::string updates;
  std::string_view rest = kDeckRowWrittenColumnNames;
  for (int number = 1; !rest.empty(); ++number) {
    const size_t comma = rest.find(", ");
    const std::string column(rest.substr(0, comma));
    // The last column has no ", " after it; comma is then npos, rest becomes empty and the loop
    // ends.
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 2);
    if (number > 1) values += ", ";
    values += marker + std::to_string(number);
    // deck_uuid is the key; every other column takes the new value.
    if (number > 2) updates += ", ";
    if (number > 1) updates += column + " = excluded." + column;
  }
  return "INSERT INTO decks (" + std::string(kDeckRowWrittenColumnNames) + ") VALUES (" + values +
         ") ON CONFLICT (deck_uuid) DO UPDATE SET " + updates;
}

Result<std::string, SyncStoreError> parse_stored_deck_uuid(std::string_view stored) {
  auto uuid = parse_deck_uuid(stored);
  if (!uuid) {
    return make_err(SyncStoreError::invalid_metadata("invalid deck UUID in database: " +
                                                     uuid.error().message()));
  }
  return std::move(uuid).value();
}

// The checks run in the order the header lists. The integer revision is returned as decimal text,
// for example 7 as "7".
Result<DeckRecord, SyncStoreError> deck_record_from_row(StoredDeckRow row) {
  FERUNA_TRY(auto uuid, parse_stored_deck_uuid(row.deck_uuid));
  const std::optional<DeckVisibility> visibility = parse_deck_visibility(row.visibility);
  if (!visibility) return make_err(SyncStoreError::invalid_metadata("unknown deck visibility"));
  // Also catches the default 0 of a row whose revision was never filled in.
  if (row.revision < 1) {
    return make_err(SyncStoreError::invalid_metadata("stored revision must be positive"));
  }
  FERUNA_TRY(auto card_count, checked_count(row.card_count, "deck_card_count"));
  FERUNA_TRY(auto audio_file_count, checked_count(row.audio_file_count, "deck_audio_file_count"));
  FERUNA_TRY(auto managed_count,
             checked_count(row.managed_audio_file_count, "deck_managed_audio_file_count"));
  FERUNA_TRY(auto content_length,
             checked_count(row.content_bundle_length, "content_bundle_length"));
  FERUNA_TRY(auto formats, split_audio_formats(row.audio_formats));
  auto metadata = DeckMetadata::create(std::move(row.title), std::move(row.deck_name), card_count,
                                       audio_file_count, managed_count, std::move(formats));
  if (!metadata) return make_err(SyncStoreError::invalid_metadata(metadata.error().message()));
  return DeckRecord{
      .deck_uuid = std::move(uuid),
      .owner_identity = std::move(row.owner_identity),
      .visibility = *visibility,
      .revision = std::to_string(row.revision),
      .content_bundle_hash = std::move(row.content_bundle_hash),
      .study_history_bundle_hash = std::move(row.study_history_bundle_hash),
      .last_upload_device_name = std::move(row.last_upload_device_name),
      .metadata = std::move(metadata).value(),
      .content_bundle_length = content_length,
  };
}

Result<SyncBundle, SyncStoreError> stored_deck_bundle(const DeckRecord& record, std::string bytes) {
  // Whether the row records a study-history hash picks the bundle kind, and the bytes are checked
  // against record.kept_bundle_hash().
  const bool study_history = record.study_history_bundle_hash.has_value();
  FERUNA_TRY_MAP(auto bundle,
                 SyncBundle::create(std::move(bytes), record.kept_bundle_hash(), study_history),
                 SyncStoreError::input);
  return bundle;
}

std::optional<int64_t> stored_deck_count(std::optional<uint64_t> count) {
  if (!count) return std::nullopt;
  // For example 2^64−1 is stored as 9223372036854775807 and reads back as that value, not the
  // original.
  return static_cast<int64_t>(std::min<uint64_t>(*count, std::numeric_limits<int64_t>::max()));
}

std::string stored_audio_formats(const std::vector<std::string>& formats) {
  std::string joined;
  for (const std::string& format : formats) {
    if (!joined.empty()) joined += ',';
    joined += format;
  }
  return joined;
}

// Keeps the order of decks; each is looked up by its UUID, and a deck missing from bytes gets 0.
std::vector<SizedDeck> sized_decks(std::vector<DeckRecord> decks,
                                   const std::map<std::string, uint64_t>& bytes) {
  std::vector<SizedDeck> sized;
  for (DeckRecord& deck : decks) {
    const auto found = bytes.find(deck.deck_uuid);
    sized.push_back({std::move(deck), found == bytes.end() ? 0 : found->second});
  }
  return sized;
}

}  // namespace feruna
