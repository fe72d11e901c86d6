#pragma once
// Removing and listing entries of an open storage directory, with failures reported as
// SyncStoreError under the caller's context.

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "sync/storage_directory.h"
#include "sync/sync_store_error.h"

namespace feruna {

// Removes `name` from `directory` unless it is already gone. Io with `context` and the
// entry's path otherwise.
Result<Unit, SyncStoreError> remove_storage_file(const StorageDirectory& directory,
                                                 std::string_view name, std::string_view context);

// Lists `directory`; a failure is Io with `context`, or `entry_context` for a failing entry,
// and the directory's path.
Result<std::vector<std::string>, SyncStoreError> list_storage_directory(
    const StorageDirectory& directory, std::string_view context, std::string_view entry_context);

}  // namespace feruna
