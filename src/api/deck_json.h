#pragma once
// JSON text of deck records and quota, written from fixed templates: members in a fixed
// order, no white space, absent values as null, revisions as strings, every text through
// json_escape.

#include <string>
#include <vector>

#include "sync/model/deck_record.h"
#include "sync/model/quota_status.h"

namespace feruna {

// "deck_uuid", "revision", "visibility", "owner_identity", "content_bundle_hash", then the
// metadata members "title", "deck_name", "card_count", "audio_file_count",
// "managed_audio_file_count", "audio_formats". Never the study-history hash or device name.
std::string public_deck_json(const DeckRecord& deck);

// As public_deck_json with "study_history_bundle_hash" and "last_upload_device_name"
// between "content_bundle_hash" and the metadata members.
std::string owner_deck_json(const DeckRecord& deck);

enum class DeckView { Public, Owner };

// A JSON array of the decks in the given view, in the order given; [] when empty.
std::string deck_list_json(const std::vector<DeckRecord>& decks, DeckView view);

// "max_decks_per_owner", "max_storage_bytes_per_owner", "max_storage_bytes_total",
// "owner_deck_count", "owner_storage_bytes": numbers or null.
std::string quota_json(const QuotaStatus& quota);

}  // namespace feruna
