#pragma once
// The storage root and the directories below it, opened for one operation with the
// directory and containment checks applied on the way down.

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/result.h"
#include "sync/bundle_tree/storage_directory.h"
#include "sync/model/sync_store_error.h"

namespace feruna {

// Creates the root with any missing parents when it cannot be stat-ed (bits 0777 before
// the umask; Io "could not create sync server storage directory"), applies the directory
// check ("could not inspect sync server storage directory") and returns the canonical
// path (Io "could not resolve sync server storage directory").
Result<std::filesystem::path, SyncStoreError> ensure_storage_directory(
    const std::filesystem::path& root);

// The root after ensure_storage_directory, opened, with its canonical path.
struct OpenStorageRoot {
  StorageDirectory directory;
  std::filesystem::path canonical;
};

Result<OpenStorageRoot, SyncStoreError> open_storage_root(const std::filesystem::path& root);

enum class ChildDirectoryMode { Lookup, Create };

// Opens the child directory `name` of `parent` (a directory of `root`). The name must be a
// single component (label "sync server storage directory"). Lookup applies the directory
// check with "could not inspect sync server storage directory", so a missing child is that
// Io error. Create makes a missing child (owner-only), makes it again when it vanishes
// before it is opened (up to three times), and reports failures with "could not create
// sync server storage directory". Then the containment check.
Result<StorageDirectory, SyncStoreError> open_storage_child(const OpenStorageRoot& root,
                                                            const StorageDirectory& parent,
                                                            std::string_view name,
                                                            ChildDirectoryMode mode);

// Opens the child directory `name` when it exists (none when it does not, also when it
// vanishes while being opened), with the single-component rule as above, the directory
// check under `context` and the containment check.
Result<std::optional<StorageDirectory>, SyncStoreError> open_existing_storage_child(
    const OpenStorageRoot& root, const StorageDirectory& parent, std::string_view name,
    std::string_view context);

}  // namespace feruna
