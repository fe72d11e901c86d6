#pragma once
// The decks table as both SQL stores keep it: the column list, the values of one row, the
// checks that turn those values into a DeckRecord, and the bundle a row keeps.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "sync/model/deck_record.h"
#include "sync/model/sized_deck.h"
#include "sync/model/sync_bundle.h"
#include "sync/model/sync_store_error.h"

namespace feruna {

// The fourteen columns of decks a record is read from.
inline constexpr std::string_view kDeckRowColumnNames =
    "deck_uuid, owner_identity, visibility, revision, content_bundle_hash, "
    "study_history_bundle_hash, last_upload_device_name, deck_title, deck_name, "
    "deck_card_count, deck_audio_file_count, deck_managed_audio_file_count, "
    "deck_audio_formats, content_bundle_length";

// How many columns kDeckRowColumnNames names: where the columns a query adds after them begin.
inline constexpr int kDeckRowColumnCount = [] {
  int count = 1;
  for (const char c : kDeckRowColumnNames) count += c == ',' ? 1 : 0;
  return count;
}();

// The columns an upload writes: kDeckRowColumnNames and derivation_version.
inline constexpr std::string_view kDeckRowWrittenColumnNames =
    "deck_uuid, owner_identity, visibility, revision, content_bundle_hash, "
    "study_history_bundle_hash, last_upload_device_name, deck_title, deck_name, "
    "deck_card_count, deck_audio_file_count, deck_managed_audio_file_count, "
    "deck_audio_formats, content_bundle_length, derivation_version";

// "SELECT {kDeckRowColumnNames} {from_clause}".
std::string deck_row_query(std::string_view from_clause);

// The statement that inserts a whole decks row or replaces the one of its deck_uuid, with
// one parameter a column of kDeckRowWrittenColumnNames in that order, written `marker` and its
// number from 1 ("$" for PostgreSQL, "?" for SQLite).
std::string deck_row_upsert(char marker);

// One row as read, in the order of kDeckRowColumnNames; absent values are SQL NULLs.
struct StoredDeckRow {
  std::string deck_uuid;
  std::string owner_identity;
  std::string visibility;
  int64_t revision = 0;
  std::string content_bundle_hash;
  std::optional<std::string> study_history_bundle_hash;
  std::optional<std::string> last_upload_device_name;
  std::optional<std::string> title;
  std::optional<std::string> deck_name;
  std::optional<int64_t> card_count;
  std::optional<int64_t> audio_file_count;
  std::optional<int64_t> managed_audio_file_count;
  std::string audio_formats;  // comma-separated; blank for none
  std::optional<int64_t> content_bundle_length;
};

// InvalidMetadata, checked in this order: "invalid deck UUID in database: {reason}",
// "unknown deck visibility", "stored revision must be positive", "{column} must be a
// non-negative integer" (deck_card_count, deck_audio_file_count,
// deck_managed_audio_file_count, content_bundle_length), then DeckMetadata::create's message. A
// line break inside an audio format is an Input error (multi_line_field "audio_format"), found
// before the metadata is built.
Result<DeckRecord, SyncStoreError> deck_record_from_row(StoredDeckRow row);

// InvalidMetadata "invalid deck UUID in database: {reason}" unless `stored` parses;
// otherwise the canonical UUID.
Result<std::string, SyncStoreError> parse_stored_deck_uuid(std::string_view stored);

// The bundle a deck row keeps, made of its stored bytes: the study-history bundle when the
// row records its hash, the content bundle otherwise. SyncBundle::create's refusal (the
// bytes do not have the recorded hash) as an Input error.
Result<SyncBundle, SyncStoreError> stored_deck_bundle(const DeckRecord& record, std::string bytes);

// How a metadata count is stored: as is, clamped to the largest 64-bit signed integer.
std::optional<int64_t> stored_deck_count(std::optional<uint64_t> count);

// How the audio formats are stored: joined with commas, empty for none.
std::string stored_audio_formats(const std::vector<std::string>& formats);

// The decks with their recorded bytes by UUID; a deck without any gets 0.
std::vector<SizedDeck> sized_decks(std::vector<DeckRecord> decks,
                                   const std::map<std::string, uint64_t>& bytes);

}  // namespace feruna
