#pragma once
// A deck's bundle directory, root/bundles/{uuid}, opened through the checked root.

#include <filesystem>
#include <string_view>

#include "base/result.h"
#include "sync/bundle_tree/storage_directory.h"
#include "sync/bundle_tree/storage_root.h"
#include "sync/model/sync_store_error.h"

namespace feruna {

inline constexpr std::string_view kBundlesDirectoryName = "bundles";

struct OpenDeckDirectory {
  OpenStorageRoot root;
  StorageDirectory bundles;
  StorageDirectory deck;
};

// Opens root, "bundles" and the deck directory with the checks of open_storage_child;
// Create makes the two directories when missing.
Result<OpenDeckDirectory, SyncStoreError> open_deck_directory(const std::filesystem::path& root,
                                                              std::string_view uuid,
                                                              ChildDirectoryMode mode);

}  // namespace feruna
