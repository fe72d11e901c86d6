/*
 * Wraps StorageDirectory calls so that an errno failure becomes an Io SyncStoreError carrying the
 * caller's context text and the path concerned. An entry that is already missing counts as success
 * when removing, and as a separate answer when asking whether it is gone.
 */
#include "sync/bundle_tree/storage_operations.h"

#include <cerrno>

namespace feruna {

Result<Unit, SyncStoreError> remove_storage_file(const StorageDirectory& directory,
                                                 std::string_view name, std::string_view context) {
  auto removed = directory.remove_file(name);
  // A concurrent clean-up may have taken the file already; the goal is reached either way.
  if (removed || removed.error() == ENOENT) return Unit{};
  return make_err(SyncStoreError::io_errno(std::string(context),
                                           directory.child_path(name).string(), removed.error()));
}

bool storage_entry_is_gone(const StorageDirectory& directory, std::string_view name) {
  auto info = directory.stat_entry(name);
  // Only ENOENT counts as gone. A successful stat, or a failure such as EACCES, returns false.
  return !info && info.error() == ENOENT;
}

Result<std::vector<std::string>, SyncStoreError> list_storage_directory(
    const StorageDirectory& directory, std::string_view context, std::string_view entry_context) {
  auto names = directory.list();
  if (names) return std::move(names).value();
  // at_entry selects entry_context when reading an entry failed, and context when opening the
  // listing failed.
  std::string_view failed = names.error().at_entry ? entry_context : context;
  return make_err(SyncStoreError::io_errno(std::string(failed), directory.path().string(),
                                           names.error().error));
}

}  // namespace feruna
