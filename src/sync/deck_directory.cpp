#include "sync/deck_directory.h"

namespace feruna {

// Opens the storage root, then its bundles directory, then the directory named by `uuid`, each
// under the one before with `mode`. It returns all three handles together, or the first failure's
// error.
Result<OpenDeckDirectory, SyncStoreError> open_deck_directory(const std::filesystem::path& root,
                                                              std::string_view uuid,
                                                              ChildDirectoryMode mode) {
  auto opened_root = open_storage_root(root);
  if (!opened_root) return make_err(std::move(opened_root).error());
  auto bundles =
      open_storage_child(opened_root.value(), opened_root->directory, kBundlesDirectoryName, mode);
  if (!bundles) return make_err(std::move(bundles).error());
  // The deck is opened through the bundles handle, not by a fresh path from the root.
  auto deck = open_storage_child(opened_root.value(), bundles.value(), uuid, mode);
  if (!deck) return make_err(std::move(deck).error());
  return OpenDeckDirectory{std::move(opened_root).value(), std::move(bundles).value(),
                           std::move(deck).value()};
}

}  // namespace feruna
