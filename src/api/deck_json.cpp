/*
 * Writes deck and quota JSON by plain string concatenation. common_members and metadata_members
 * build the member runs both deck views share, without braces. public_deck_json wraps them in
 * braces, and owner_deck_json adds its two private members between them. deck_list_json joins
 * either view into an array.
 */
#include "api/deck_json.h"

#include <cstdint>
#include <optional>
#include <string_view>

#include "http/json_text.h"
#include "sync/model/deck_visibility.h"

namespace feruna {

namespace {

// The text is escaped before the quotes are added, so a quote inside the text cannot end the
// string early.
std::string quoted(std::string_view text) { return "\"" + json_escape(text) + "\""; }

std::string optional_number(std::optional<uint64_t> value) {
  // The number is written unquoted: a value of 42 gives 42, and no value gives null.
  return value ? std::to_string(*value) : "null";
}

std::string audio_formats_json(const std::vector<std::string>& formats) {
  std::string out = "[";
  for (size_t i = 0; i < formats.size(); ++i) {
    // A comma goes before every element but the first: mp3 and ogg give ["mp3","ogg"], and an
    // empty list gives [].
    if (i > 0) out += ",";
    out += quoted(formats[i]);
  }
  return out + "]";
}

// The five members every deck object starts with, without the braces.
std::string common_members(const DeckRecord& deck) {
  return "\"deck_uuid\":" + quoted(deck.deck_uuid) + ",\"revision\":" + quoted(deck.revision) +
         ",\"visibility\":" + quoted(deck_visibility_text(deck.visibility)) +
         ",\"owner_identity\":" + quoted(deck.owner_identity) +
         ",\"content_bundle_hash\":" + quoted(deck.content_bundle_hash);
}

std::string metadata_members(const DeckMetadata& metadata) {
  return "\"title\":" + json_optional_string(metadata.title()) +
         ",\"deck_name\":" + json_optional_string(metadata.deck_name()) +
         ",\"card_count\":" + optional_number(metadata.card_count()) +
         ",\"audio_file_count\":" + optional_number(metadata.audio_file_count()) +
         ",\"managed_audio_file_count\":" + optional_number(metadata.managed_audio_file_count()) +
         ",\"audio_formats\":" + audio_formats_json(metadata.audio_formats());
}

}  // namespace

std::string public_deck_json(const DeckRecord& deck) {
  // Neither member run brings its own comma, so the joining comma is added here.
  return "{" + common_members(deck) + "," + metadata_members(deck.metadata) + "}";
}

std::string owner_deck_json(const DeckRecord& deck) {
  return "{" + common_members(deck) +
         ",\"study_history_bundle_hash\":" + json_optional_string(deck.study_history_bundle_hash) +
         ",\"last_upload_device_name\":" + json_optional_string(deck.last_upload_device_name) +
         "," + metadata_members(deck.metadata) + "}";
}

std::string deck_list_json(const std::vector<DeckRecord>& decks, DeckView view) {
  std::string out = "[";
  for (size_t i = 0; i < decks.size(); ++i) {
    if (i > 0) out += ",";
    // The view is chosen for each element, and the input order is kept.
    out += view == DeckView::Public ? public_deck_json(decks[i]) : owner_deck_json(decks[i]);
  }
  return out + "]";
}

std::string quota_json(const QuotaStatus& quota) {
  return "{\"max_decks_per_owner\":" + optional_number(quota.max_decks_per_owner) +
         ",\"max_storage_bytes_per_owner\":" + optional_number(quota.max_storage_bytes_per_owner) +
         ",\"max_storage_bytes_total\":" + optional_number(quota.max_storage_bytes_total) +
         ",\"owner_deck_count\":" + optional_number(quota.owner_deck_count) +
         ",\"owner_storage_bytes\":" + optional_number(quota.owner_storage_bytes) + "}";
}

}  // namespace feruna
