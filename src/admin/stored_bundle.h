#pragma once
// The bundle file a deck row names, relative to the storage root, with the hash recorded
// for it: the study-history bundle when the row has its hash, the content bundle otherwise.

#include <filesystem>
#include <string>

#include "sync/model/deck_record.h"

namespace feruna {

struct StoredBundle {
  std::filesystem::path relative_path;  // bundles/{uuid}/{kind}-r{revision}.bundle
  std::string recorded_hash;
};

StoredBundle stored_bundle(const DeckRecord& deck);

}  // namespace feruna
