/*
 * Restores a backup into a storage root that is absent or empty. restore_storage opens the backup
 * database and settles which owner the restored tree should go to. It then takes the root's lock
 * and checks that the root is empty apart from the lock file. copy_backup copies the bundle files,
 * then the database, then hands the tree to that owner. If the copy fails, the bundles directory
 * and the database file are removed while the lock is still held.
 */
#include "admin/storage_restore.h"

#include <system_error>

#include "admin/admin_database.h"
#include "admin/private_files.h"
#include "admin/restored_owner.h"
#include "sync/bundle_tree/storage_root_lock.h"
#include "sync/sqlite/sync_database.h"

namespace feruna {
namespace {

// The database is copied only after the bundle files, so a restored database never appears before
// its bundles. Ownership changes last, once the whole tree is in place.
Result<BundleCopySummary, std::string> copy_backup(SqliteConnection& backup,
                                                   const std::filesystem::path& root,
                                                   const std::filesystem::path& source,
                                                   const std::optional<FileOwner>& owner) {
  FERUNA_TRY(auto copied, copy_bundle_files(backup, source, source, root, "restore: decks"));
  if (auto database = copy_database(backup, root / kDatabaseFileName); !database) {
    return make_err(std::move(database).error());
  }
  if (owner) {
    FERUNA_RETURN_IF_ERROR(give_tree_to(root, *owner));
  }
  return copied;
}

}  // namespace

Result<BundleCopySummary, std::string> restore_storage(const std::filesystem::path& root,
                                                       const std::filesystem::path& source) {
  auto backup = open_existing_database(source);
  if (!backup) return make_err(std::move(backup).error());
  FERUNA_TRY(auto owner, owner_for_restore(root));
  auto lock = lock_storage_root(root.string(), "feruna-sync-admin restore");
  if (!lock) return make_err(std::move(lock).error());
  // The lock file is excepted from the emptiness test, since taking the lock just above may have
  // created it in the root.
  auto empty = is_absent_or_empty(root, {kStorageLockFileName});
  if (!empty) return make_err(std::move(empty).error());
  if (!empty.value()) return make_err("storage root is not empty: " + root.string());
  auto restored = copy_backup(backup.value(), root, source, owner);
  // The lock object is still alive during this cleanup, so no server can start on the partly
  // removed tree.
  if (!restored) {
    // Back to the empty root it was, so that the restore can simply be run again.
    std::error_code ignored;
    std::filesystem::remove_all(root / "bundles", ignored);
    std::filesystem::remove(root / kDatabaseFileName, ignored);
  }
  return restored;
}

}  // namespace feruna
