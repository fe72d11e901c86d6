#pragma once
// Removal of a directory tree under the storage root without following any link.

#include <filesystem>
#include <string_view>

#include "base/result.h"
#include "sync/model/sync_store_error.h"

namespace feruna {

// Applies the directory check to `path` with `context`, removes its regular files and
// subdirectories depth-first, then the directory itself. Io failures carry `context`; a
// symbolic link inside is InvalidMetadata "sync server storage path must not be a symlink:
// {path}", anything else but a file or directory InvalidMetadata "sync server storage path
// must be a file or directory: {path}". Whatever vanishes meanwhile, the tree itself
// included, counts as removed: another call may be removing the same tree. Any other
// failure stops the removal and leaves the rest.
Result<Unit, SyncStoreError> remove_storage_tree(const std::filesystem::path& path,
                                                 std::string_view context);

}  // namespace feruna
