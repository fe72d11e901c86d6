/*
 * Tests deck_record_from_row, which turns a stored deck row into a DeckRecord, and the helpers
 * around it. A sound row comes back with its UUID in lower case and its audio formats trimmed and
 * lower-cased, while a damaged row fails at whichever broken field the fixed check order reaches
 * first. Counts and formats are written in the form they are read back, and the SELECT and upsert
 * statements name every column in table order. A kept bundle must match the hash recorded for it.
 */
#include "sync/stored_deck_row.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace feruna {
namespace {

// A row that passes every check; each case below damages one or two of its fields. The value "
// .WAV,mp3" covers spaces, a leading dot and upper case in one string.
StoredDeckRow sound_deck_row() {
  StoredDeckRow row;
  row.deck_uuid = "0C4D9F35-1B2E-4F4A-9C11-3C1B2A7D4E50";
  row.owner_identity = "acct:alice@example.org";
  row.visibility = "public";
  row.revision = 7;
  row.content_bundle_hash = "content-hash";
  row.study_history_bundle_hash = "study-hash";
  row.title = "Verbs";
  row.card_count = 12;
  row.audio_formats = " .WAV,mp3";
  return row;
}

TEST(StoredDeckRow, SoundRowBecomesTheRecord) {
  auto record = deck_record_from_row(sound_deck_row());
  ASSERT_TRUE(record) << record.error().message();
  // The upper-case UUID stored in the row comes back lower-cased.
  EXPECT_EQ(record->deck_uuid, "0c4d9f35-1b2e-4f4a-9c11-3c1b2a7d4e50");
  EXPECT_EQ(record->owner_identity, "acct:alice@example.org");
  EXPECT_EQ(record->visibility, DeckVisibility::Public);
  // The integer revision 7 becomes the string "7".
  EXPECT_EQ(record->revision, "7");
  EXPECT_EQ(record->content_bundle_hash, "content-hash");
  EXPECT_EQ(record->study_history_bundle_hash, "study-hash");
  // Fields the row leaves unset (device name, audio file count, content length) stay nullopt in
  // the record.
  EXPECT_EQ(record->last_upload_device_name, std::nullopt);
  EXPECT_EQ(record->metadata.title(), "Verbs");
  EXPECT_EQ(record->metadata.card_count(), 12u);
  EXPECT_EQ(record->metadata.audio_file_count(), std::nullopt);
  EXPECT_EQ(record->metadata.audio_formats(), (std::vector<std::string>{"mp3", "wav"}));
  EXPECT_EQ(record->content_bundle_length, std::nullopt);
  StoredDeckRow measured = sound_deck_row();
  measured.content_bundle_length = 4096;
  // A length set on a copy of the row passes through unchanged as an unsigned value.
  EXPECT_EQ(deck_record_from_row(std::move(measured))->content_bundle_length, 4096u);
}

// Each case breaks the sound row in one or more places; the first check in order wins.
TEST(StoredDeckRow, DamagedRowsAreRefusedInCheckOrder) {
  using Kind = SyncStoreError::Kind;
  // Each case breaks two fields, and the expected error belongs to the one checked first, so
  // reordering the checks changes the message.
  struct Case {
    const char* name;
    std::function<void(StoredDeckRow&)> damage;
    Kind kind;
    std::string message;
  };
  const Case cases[] = {
      {"uuid before visibility",
       [](StoredDeckRow& row) {
         row.deck_uuid = "short";
         // "Public" with a capital letter is an unknown visibility, but the five-character UUID is
         // checked before it.
         row.visibility = "Public";
       },
       Kind::InvalidMetadata,
       "invalid sync server metadata: invalid deck UUID in database: UUID must contain 36 "
       "characters"},
      {"visibility before revision",
       [](StoredDeckRow& row) {
         row.visibility = "Public";
         // A zero revision also fails, but the visibility check runs first.
         row.revision = 0;
       },
       Kind::InvalidMetadata, "invalid sync server metadata: unknown deck visibility"},
      {"revision before counts",
       [](StoredDeckRow& row) {
         row.revision = -3;
         row.card_count = -1;
       },
       Kind::InvalidMetadata, "invalid sync server metadata: stored revision must be positive"},
      {"card count before audio file count",
       [](StoredDeckRow& row) {
         row.card_count = -1;
         row.audio_file_count = -1;
       },
       Kind::InvalidMetadata,
       "invalid sync server metadata: deck_card_count must be a non-negative integer"},
      {"audio file count before managed count",
       [](StoredDeckRow& row) {
         row.audio_file_count = -1;
         row.managed_audio_file_count = -1;
       },
       Kind::InvalidMetadata,
       "invalid sync server metadata: deck_audio_file_count must be a non-negative integer"},
      {"managed count before audio formats",
       [](StoredDeckRow& row) {
         row.managed_audio_file_count = -1;
         // The embedded line break in "w\nav" is what makes the audio formats invalid.
         row.audio_formats = "mp3,w\nav";
       },
       Kind::InvalidMetadata,
       "invalid sync server metadata: deck_managed_audio_file_count must be a non-negative "
       "integer"},
      {"content length before audio formats",
       [](StoredDeckRow& row) {
         row.content_bundle_length = -1;
         row.audio_formats = "mp3,w\nav";
       },
       Kind::InvalidMetadata,
       "invalid sync server metadata: content_bundle_length must be a non-negative integer"},
      {"audio format line break before the title",
       [](StoredDeckRow& row) {
         // The audio-format error has Kind::Input and lacks the "invalid sync server metadata"
         // prefix, unlike the title error in the last case.
         row.audio_formats = "mp3,w\nav";
         row.title = "a\nb";
       },
       Kind::Input, "audio_format must fit on one line"},
      {"title line break", [](StoredDeckRow& row) { row.title = "a\nb"; }, Kind::InvalidMetadata,
       "invalid sync server metadata: title must fit on one line"},
  };
  // Each case starts from a fresh sound row, and SCOPED_TRACE labels any failure with the case
  // name.
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    StoredDeckRow row = sound_deck_row();
    test.damage(row);
    auto record = deck_record_from_row(std::move(row));
    ASSERT_FALSE(record);
    EXPECT_EQ(record.error().kind(), test.kind);
    EXPECT_EQ(record.error().message(), test.message);
  }
}

TEST(StoredDeckRow, BlankAudioFormatsAreNone) {
  StoredDeckRow row = sound_deck_row();
  // Formats made only of whitespace give an empty list, not an error.
  row.audio_formats = " \t ";
  auto record = deck_record_from_row(std::move(row));
  ASSERT_TRUE(record) << record.error().message();
  EXPECT_TRUE(record->metadata.audio_formats().empty());
}

TEST(StoredDeckRow, ValuesAreStoredAsTheyAreReadBack) {
  // nullopt passes through, while a uint64 above the int64 range is clamped to int64 max.
  EXPECT_EQ(stored_deck_count(std::nullopt), std::nullopt);
  EXPECT_EQ(stored_deck_count(41), 41);
  EXPECT_EQ(stored_deck_count(std::numeric_limits<uint64_t>::max()),
            std::numeric_limits<int64_t>::max());
  // An empty list is stored as the empty string; other lists are joined with commas and no spaces.
  EXPECT_EQ(stored_audio_formats({}), "");
  EXPECT_EQ(stored_audio_formats({"flac", "mp3", "wav"}), "flac,mp3,wav");
}

TEST(StoredDeckRow, StatementsNameEveryColumnInTableOrder) {
  const std::string columns =
      "deck_uuid, owner_identity, visibility, revision, content_bundle_hash, "
      "study_history_bundle_hash, last_upload_device_name, deck_title, deck_name, "
      "deck_card_count, deck_audio_file_count, deck_managed_audio_file_count, "
      "deck_audio_formats, content_bundle_length";
  // deck_row_query puts SELECT and the fourteen read columns in front of the given tail.
  EXPECT_EQ(deck_row_query("FROM decks WHERE deck_uuid = $1"),
            "SELECT " + columns + " FROM decks WHERE deck_uuid = $1");
  // Writing adds derivation_version, so the upsert takes fifteen placeholders against the fourteen
  // columns read.
  const std::string written = columns + ", derivation_version";
  const std::string updates =
      " ON CONFLICT (deck_uuid) DO UPDATE SET owner_identity = excluded.owner_identity, "
      "visibility = excluded.visibility, revision = excluded.revision, "
      "content_bundle_hash = excluded.content_bundle_hash, "
      "study_history_bundle_hash = excluded.study_history_bundle_hash, "
      "last_upload_device_name = excluded.last_upload_device_name, "
      "deck_title = excluded.deck_title, deck_name = excluded.deck_name, "
      "deck_card_count = excluded.deck_card_count, "
      "deck_audio_file_count = excluded.deck_audio_file_count, "
      "deck_managed_audio_file_count = excluded.deck_managed_audio_file_count, "
      "deck_audio_formats = excluded.deck_audio_formats, "
      "content_bundle_length = excluded.content_bundle_length, "
      "derivation_version = excluded.derivation_version";
  // The argument picks the placeholder style, $1 to $15 or ?1 to ?15, and the conflict clause
  // updates every column except deck_uuid.
  EXPECT_EQ(deck_row_upsert('$'), "INSERT INTO decks (" + written +
                                      ") VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, "
                                      "$12, $13, $14, $15)" +
                                      updates);
  EXPECT_EQ(deck_row_upsert('?'), "INSERT INTO decks (" + written +
                                      ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, "
                                      "?12, ?13, ?14, ?15)" +
                                      updates);
}

TEST(StoredDeckRow, KeptBundleFollowsTheRecordedHash) {
  DeckRecord record = deck_record_from_row(sound_deck_row()).value();
  const std::string bytes = "stored bundle bytes";
  // With a study-history hash that matches the bytes, the kept bundle includes the review
  // database.
  record.study_history_bundle_hash = bundle_hash(bytes);
  auto study = stored_deck_bundle(record, bytes);
  ASSERT_TRUE(study) << study.error().message();
  EXPECT_TRUE(study->includes_review_database());
  EXPECT_EQ(study->hash(), bundle_hash(bytes));

  // Once the study-history hash is cleared, the content hash is used and the bundle has no review
  // database.
  record.study_history_bundle_hash.reset();
  record.content_bundle_hash = bundle_hash(bytes);
  auto content = stored_deck_bundle(record, bytes);
  ASSERT_TRUE(content) << content.error().message();
  EXPECT_FALSE(content->includes_review_database());

  // A content hash that does not match gives an Input error naming the declared hash first and the
  // actual one second.
  record.content_bundle_hash = bundle_hash("other bytes");
  auto mismatch = stored_deck_bundle(record, bytes);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().kind(), SyncStoreError::Kind::Input);
  EXPECT_EQ(mismatch.error().message(), "sync bundle hash mismatch: declared " +
                                            bundle_hash("other bytes") + ", actual " +
                                            bundle_hash(bytes));
}

}  // namespace
}  // namespace feruna
