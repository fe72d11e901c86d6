/*
 * Builds the path of a deck row's bundle, under bundles/{uuid}/, with the file name and hash the
 * row keeps.
 */
#include "admin/stored_bundle.h"

#include "sync/bundle_tree/row_bundle_file.h"

namespace feruna {

StoredBundle stored_bundle(const DeckRecord& deck) {
  return {std::filesystem::path("bundles") / deck.deck_uuid / row_bundle_file_name(deck),
          deck.kept_bundle_hash()};
}

}  // namespace feruna
