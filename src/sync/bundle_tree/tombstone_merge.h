#pragma once
// Merging a delete tombstone back into a deck directory that exists again.

#include <string_view>

#include "base/result.h"
#include "sync/bundle_tree/storage_directory.h"
#include "sync/model/sync_store_error.h"

namespace feruna {

// Moves the regular files directly in `tombstone` into `deck` without replacing any file
// there: a name the deck directory already holds keeps the deck directory's file. Other
// entries stay in the tombstone, and entries that vanish meanwhile are skipped. Io
// failures carry `context` and the entry's path in the tombstone.
Result<Unit, SyncStoreError> merge_tombstone_files(const StorageDirectory& tombstone,
                                                   const StorageDirectory& deck,
                                                   std::string_view context);

}  // namespace feruna
