/*
 * Checks the JSON that the deck serializers produce. Public and owner objects come from one
 * record, lists come from several records, and quota status gets its own object. Each test builds
 * a record with a fixed UUID, owner, public visibility, revision "3" and content hash, then
 * changes only what the case needs. The expected strings pin the exact key order, null for absent
 * values and the escaping of text fields.
 */
#include "api/deck_json.h"

#include <gtest/gtest.h>

namespace feruna {
namespace {

constexpr const char* kUuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
// "sha256:" followed by 64 hex digits.
const std::string kHash = "sha256:" + std::string(64, 'a');

// Starts without a study-history hash or device name; tests set these on the returned copy.
DeckRecord deck(DeckMetadata metadata) {
  return DeckRecord{kUuid, "acct:ann@example.org", DeckVisibility::Public, "3",
                    kHash, std::nullopt,           std::nullopt,           std::move(metadata)};
}

// .value() assumes create accepts these numbers: 120 cards, 4 audio files, 4 managed ones and one
// format.
DeckMetadata metadata(std::optional<std::string> title) {
  return DeckMetadata::create(std::move(title), "Verbs", 120, 4, 4, {"mp3"}).value();
}

// Every metadata field is absent and the format list is empty, so the JSON shows null for each and
// [] for audio_formats.
DeckMetadata empty_metadata() {
  return DeckMetadata::create(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                              {})
      .value();
}

// Identity and revision fields come first, then the metadata. An absent title is written as null
// rather than left out.
TEST(DeckJson, PublicDeckObject) {
  EXPECT_EQ(public_deck_json(deck(metadata(std::nullopt))),
            std::string(R"({"deck_uuid":")") + kUuid +
                R"(","revision":"3","visibility":"public","owner_identity":"acct:ann@example.org",)"
                R"("content_bundle_hash":")" +
                kHash +
                R"(","title":null,"deck_name":"Verbs","card_count":120,"audio_file_count":4,)"
                R"("managed_audio_file_count":4,"audio_formats":["mp3"]})");
}

// The owner view places the history hash and device name between content_bundle_hash and title.
// The quotes in the device name come out as \".
TEST(DeckJson, OwnerDeckObjectAddsHistoryHashAndDeviceName) {
  DeckRecord record = deck(empty_metadata());
  record.visibility = DeckVisibility::Private;
  record.study_history_bundle_hash = "sha256:" + std::string(64, 'b');
  record.last_upload_device_name = "Ann's \"phone\"";
  EXPECT_EQ(
      owner_deck_json(record),
      std::string(R"({"deck_uuid":")") + kUuid +
          R"(","revision":"3","visibility":"private","owner_identity":"acct:ann@example.org",)"
          R"("content_bundle_hash":")" +
          kHash + R"(","study_history_bundle_hash":"sha256:)" + std::string(64, 'b') +
          R"(","last_upload_device_name":"Ann's \"phone\"","title":null,"deck_name":null,)"
          R"("card_count":null,"audio_file_count":null,"managed_audio_file_count":null,)"
          R"("audio_formats":[]})");
}

// Even when both private fields are set, the public view contains neither.
TEST(DeckJson, PublicObjectNeverShowsHistoryHashOrDeviceName) {
  DeckRecord record = deck(empty_metadata());
  record.study_history_bundle_hash = "sha256:" + std::string(64, 'b');
  record.last_upload_device_name = "phone";
  const std::string json = public_deck_json(record);
  EXPECT_EQ(json.find("study_history"), std::string::npos);
  EXPECT_EQ(json.find("phone"), std::string::npos);
}

// The quotes and backslash are escaped and the tab becomes \t. The non-ASCII letter is written as
// raw UTF-8.
TEST(DeckJson, TitleWithQuoteBackslashAndControlCharacters) {
  const std::string json = public_deck_json(deck(metadata("say \"hi\" \\ now\tü")));
  EXPECT_NE(json.find(R"("title":"say \"hi\" \\ now\tü",)"), std::string::npos) << json;
}

// A list is the per-record objects joined by commas in vector order; an empty vector gives "[]" in
// both views. The second deck gets its own UUID so the two objects differ.
TEST(DeckJson, ListsAreArraysInTheGivenOrder) {
  EXPECT_EQ(deck_list_json({}, DeckView::Public), "[]");
  EXPECT_EQ(deck_list_json({}, DeckView::Owner), "[]");
  std::vector<DeckRecord> decks;
  decks.push_back(deck(empty_metadata()));
  decks.push_back(deck(metadata("Second")));
  decks[1].deck_uuid = "1f8fad5b-d9cb-469f-a165-70867728950e";
  EXPECT_EQ(deck_list_json(decks, DeckView::Public),
            "[" + public_deck_json(decks[0]) + "," + public_deck_json(decks[1]) + "]");
  EXPECT_EQ(deck_list_json(decks, DeckView::Owner),
            "[" + owner_deck_json(decks[0]) + "," + owner_deck_json(decks[1]) + "]");
}

// A default QuotaStatus gives null for every field. Set values are plain decimals over the full
// uint64 range, up to 18446744073709551615, and 0 stays 0 rather than null.
TEST(DeckJson, QuotaObject) {
  EXPECT_EQ(
      quota_json(QuotaStatus{}),
      R"({"max_decks_per_owner":null,"max_storage_bytes_per_owner":null,)"
      R"("max_storage_bytes_total":null,"owner_deck_count":null,"owner_storage_bytes":null})");
  EXPECT_EQ(quota_json(QuotaStatus{10, 18446744073709551615u, 0, 2, 4096}),
            R"({"max_decks_per_owner":10,"max_storage_bytes_per_owner":18446744073709551615,)"
            R"("max_storage_bytes_total":0,"owner_deck_count":2,"owner_storage_bytes":4096})");
}

}  // namespace
}  // namespace feruna
