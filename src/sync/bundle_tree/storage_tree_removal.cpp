/*
 * Removes a directory tree depth-first using descriptor-relative calls. remove_contents lists a
 * directory and hands each name to remove_entry. remove_entry stats the name without following
 * links, then sends directories to remove_subdirectory and files to remove_storage_file; the
 * directory functions recurse into each other. A symbolic link or any other entry type stops the
 * removal with InvalidMetadata, and an entry that disappears meanwhile counts as removed.
 * remove_storage_tree runs the walk and treats a top path that no longer exists as success.
 */
#include "sync/bundle_tree/storage_tree_removal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/result.h"
#include "sync/bundle_tree/storage_checks.h"
#include "sync/bundle_tree/storage_directory.h"
#include "sync/bundle_tree/storage_operations.h"

namespace feruna {

namespace {

// Declared ahead because remove_subdirectory and remove_entry call each other.
Result<Unit, SyncStoreError> remove_entry(const StorageDirectory& directory,
                                          const std::string& name, std::string_view context);

Result<Unit, SyncStoreError> remove_contents(const StorageDirectory& directory,
                                             std::string_view context) {
  // The same context covers opening the listing and reading its entries.
  FERUNA_TRY(auto names, list_storage_directory(directory, context, context));
  for (const std::string& name : names) {
    auto removed = remove_entry(directory, name, context);
    // The first failing entry ends the walk; the remaining names are left in place.
    if (!removed) return removed;
  }
  return Unit{};
}

Result<Unit, SyncStoreError> remove_subdirectory(const StorageDirectory& directory,
                                                 const std::string& name,
                                                 std::string_view context) {
  std::string path = directory.child_path(name).string();
  auto child = directory.open_child(name);
  // The entry vanished between the stat and the open, so nothing is left to remove. A link swapped
  // in fails the O_NOFOLLOW open instead of having its target emptied.
  if (!child && child.error() == ENOENT) return Unit{};
  if (!child) return make_err(SyncStoreError::io_errno(std::string(context), path, child.error()));
  auto emptied = remove_contents(child.value(), context);
  if (!emptied) return emptied;
  auto removed = directory.remove_directory(name);
  if (!removed && removed.error() != ENOENT) {
    return make_err(SyncStoreError::io_errno(std::string(context), path, removed.error()));
  }
  return Unit{};
}

Result<Unit, SyncStoreError> remove_entry(const StorageDirectory& directory,
                                          const std::string& name, std::string_view context) {
  std::string path = directory.child_path(name).string();
  auto info = directory.stat_entry(name);
  if (!info && info.error() == ENOENT) return Unit{};
  if (!info) return make_err(SyncStoreError::io_errno(std::string(context), path, info.error()));
  // The dispatch uses the entry's own type from the no-follow stat.
  if (S_ISDIR(info->st_mode)) return remove_subdirectory(directory, name, context);
  if (S_ISREG(info->st_mode)) return remove_storage_file(directory, name, context);
  if (S_ISLNK(info->st_mode)) {
    return make_err(SyncStoreError::invalid_metadata(
        "sync server storage path must not be a symlink: " + path));
  }
  return make_err(SyncStoreError::invalid_metadata(
      "sync server storage path must be a file or directory: " + path));
}

Result<Unit, SyncStoreError> remove_tree(const std::filesystem::path& path,
                                         std::string_view context) {
  auto checked = check_storage_directory(path, context);
  if (!checked) return checked;
  auto directory = StorageDirectory::open(path);
  if (!directory) {
    return make_err(
        SyncStoreError::io_errno(std::string(context), path.string(), directory.error()));
  }
  auto emptied = remove_contents(directory.value(), context);
  if (!emptied) return emptied;
  // rmdir does not follow a final link; a link swapped in meanwhile fails with ENOTDIR.
  if (::rmdir(path.c_str()) != 0) {
    return make_err(SyncStoreError::io_errno(std::string(context), path.string(), errno));
  }
  return Unit{};
}

}  // namespace

Result<Unit, SyncStoreError> remove_storage_tree(const std::filesystem::path& path,
                                                 std::string_view context) {
  auto removed = remove_tree(path, context);
  // Another call removed the tree first, wholly or in part: the goal is reached.
  struct stat info {};
  // The error is dropped only when the top path is now absent, for example because a concurrent
  // call removed it. If lstat succeeds or fails another way, the original error is returned.
  if (!removed && ::lstat(path.c_str(), &info) != 0 && errno == ENOENT) return Unit{};
  return removed;
}

}  // namespace feruna
