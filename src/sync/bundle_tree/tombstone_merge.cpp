/*
 * Moves the regular files of a tombstone directory into a deck directory one name at a time,
 * keeping any file the deck already has, then syncs the deck directory so the moves are durable
 * before the caller removes the tombstone.
 */
#include "sync/bundle_tree/tombstone_merge.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "base/result.h"
#include "sync/bundle_tree/storage_operations.h"

namespace feruna {

Result<Unit, SyncStoreError> merge_tombstone_files(const StorageDirectory& tombstone,
                                                   const StorageDirectory& deck,
                                                   std::string_view context) {
  FERUNA_TRY(auto names, list_storage_directory(tombstone, context, context));
  for (const std::string& name : names) {
    auto info = tombstone.stat_entry(name);
    // A name removed between listing and stat is skipped rather than failing the merge.
    if (!info && info.error() == ENOENT) continue;
    if (!info) {
      return make_err(SyncStoreError::io_errno(std::string(context),
                                               tombstone.child_path(name).string(), info.error()));
    }
    if (!S_ISREG(info->st_mode)) continue;
    auto moved = tombstone.rename_entry(name, deck, name, /*replace=*/false);
    // EEXIST means the deck already holds that name and keeps its own file; ENOENT means the entry
    // vanished; neither stops the loop.
    if (!moved && moved.error() != EEXIST && moved.error() != ENOENT) {
      return make_err(SyncStoreError::io_errno(std::string(context),
                                               tombstone.child_path(name).string(), moved.error()));
    }
  }
  // The moved names must outlive a power loss before the tombstone goes.
  auto synced = deck.sync();
  if (!synced) {
    return make_err(
        SyncStoreError::io_errno(std::string(context), deck.path().string(), synced.error()));
  }
  return Unit{};
}

}  // namespace feruna
