/*
 * Chains open_storage_root and two open_storage_child calls with the caller's mode, returning at
 * the first failure, and moves the root and both directory handles into one OpenDeckDirectory so
 * that all three stay open together.
 */
#include "sync/bundle_tree/deck_directory.h"

#include "base/result.h"

namespace feruna {

Result<OpenDeckDirectory, SyncStoreError> open_deck_directory(const std::filesystem::path& root,
                                                              std::string_view uuid,
                                                              ChildDirectoryMode mode) {
  FERUNA_TRY(auto opened_root, open_storage_root(root));
  FERUNA_TRY(auto bundles,
             open_storage_child(opened_root, opened_root.directory, kBundlesDirectoryName, mode));
  FERUNA_TRY(auto deck, open_storage_child(opened_root, bundles, uuid, mode));
  return OpenDeckDirectory{std::move(opened_root), std::move(bundles), std::move(deck)};
}

}  // namespace feruna
