#pragma once
// Removing and listing entries of an open storage directory, with failures reported as
// SyncStoreError under the caller's context.

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "sync/bundle_tree/storage_directory.h"
#include "sync/model/sync_store_error.h"

namespace feruna {

// Removes `name` from `directory` unless it is already gone. Io with `context` and the
// entry's path otherwise.
Result<Unit, SyncStoreError> remove_storage_file(const StorageDirectory& directory,
                                                 std::string_view name, std::string_view context);

// True when `name` no longer exists in `directory`: a failure about an entry that is gone
// now means another operation removed or moved it meanwhile.
bool storage_entry_is_gone(const StorageDirectory& directory, std::string_view name);

// Lists `directory`; a failure is Io with `context`, or `entry_context` for a failing entry,
// and the directory's path.
Result<std::vector<std::string>, SyncStoreError> list_storage_directory(
    const StorageDirectory& directory, std::string_view context, std::string_view entry_context);

}  // namespace feruna
