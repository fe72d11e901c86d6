/*
 * Walks from the storage root down to its child directories. Each child is opened relative to its
 * parent's descriptor, after a directory check on the entry's own metadata and a containment check
 * against the root's canonical path. open_storage_root produces the OpenStorageRoot that every
 * later call needs, and its canonical path is what containment compares against. Creating a child
 * tolerates concurrent uploads and deletions: an EEXIST from making it counts as done, and a child
 * that vanishes before it can be opened is made again a bounded number of times.
 */
#include "sync/bundle_tree/storage_root.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <system_error>

#include "base/result.h"
#include "sync/bundle_tree/storage_checks.h"

namespace feruna {

namespace {

constexpr std::string_view kInspectDirectory = "could not inspect sync server storage directory";
constexpr std::string_view kCreateDirectory = "could not create sync server storage directory";
// Rounds of making a child directory that others keep removing before giving up.
constexpr int kCreateAttempts = 3;

// Opens a child that has passed its checks; a swap since then fails with the context.
Result<StorageDirectory, SyncStoreError> open_checked_child(const OpenStorageRoot& root,
                                                            const StorageDirectory& parent,
                                                            std::string_view name,
                                                            std::string_view context) {
  // The path-based containment check comes first. open_child then refuses a final link on its own,
  // so a link swapped in after the check fails with ELOOP instead of being followed.
  FERUNA_RETURN_IF_ERROR(check_storage_containment(parent.child_path(name), root.canonical));
  auto child = parent.open_child(name);
  if (!child) {
    return make_err(SyncStoreError::io_errno(std::string(context), parent.child_path(name).string(),
                                             child.error()));
  }
  return std::move(child).value();
}

// The directory checks, then the open.
Result<StorageDirectory, SyncStoreError> check_and_open(const OpenStorageRoot& root,
                                                        const StorageDirectory& parent,
                                                        std::string_view name,
                                                        std::string_view context) {
  // The entry check looks through the parent's descriptor without following links, so a symlinked
  // child is refused here before any open.
  FERUNA_RETURN_IF_ERROR(check_storage_directory_entry(parent, name, context));
  return open_checked_child(root, parent, name, context);
}

Result<Unit, SyncStoreError> create_child_if_missing(const StorageDirectory& parent,
                                                     std::string_view name) {
  auto info = parent.stat_entry(name);
  // An existing entry of any type returns success here; whether it is a usable directory is
  // decided by check_and_open afterwards.
  if (info) return Unit{};
  std::string path = parent.child_path(name).string();
  if (info.error() != ENOENT) {
    return make_err(SyncStoreError::io_errno(std::string(kCreateDirectory), path, info.error()));
  }
  auto made = parent.make_directory(name);
  // Another upload may have created it a moment ago; the check that follows decides.
  if (!made && made.error() == EEXIST) return Unit{};
  // The parent is synced only after a fresh mkdir, so that the new entry is durable; a failed sync
  // is reported under the same create context.
  if (made) made = parent.sync();
  if (!made) {
    return make_err(SyncStoreError::io_errno(std::string(kCreateDirectory), path, made.error()));
  }
  return Unit{};
}

}  // namespace

Result<std::filesystem::path, SyncStoreError> ensure_storage_directory(
    const std::filesystem::path& root) {
  struct stat info {};
  // Any stat failure, not only ENOENT, hands the path to create_directories, and its error then
  // carries the system's reason.
  if (::stat(root.c_str(), &info) != 0) {
    std::error_code error;
    std::filesystem::create_directories(root, error);
    if (error) {
      return make_err(
          SyncStoreError::io(std::string(kCreateDirectory), root.string(), error.message()));
    }
  }
  FERUNA_RETURN_IF_ERROR(check_storage_directory(root, kInspectDirectory));
  // Given null, realpath allocates the result with malloc, which is why the owner frees it with
  // std::free.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(root.c_str(), nullptr),
                                                       &std::free);
  if (!resolved) {
    return make_err(SyncStoreError::io_errno("could not resolve sync server storage directory",
                                             root.string(), errno));
  }
  return std::filesystem::path(resolved.get());
}

Result<OpenStorageRoot, SyncStoreError> open_storage_root(const std::filesystem::path& root) {
  FERUNA_TRY(auto canonical, ensure_storage_directory(root));
  // StorageDirectory::open refuses a final link, so a root replaced by a link after the checks
  // fails here with ELOOP.
  auto directory = StorageDirectory::open(root);
  if (!directory) {
    return make_err(
        SyncStoreError::io_errno(std::string(kInspectDirectory), root.string(), directory.error()));
  }
  return OpenStorageRoot{std::move(directory).value(), std::move(canonical)};
}

Result<StorageDirectory, SyncStoreError> open_storage_child(const OpenStorageRoot& root,
                                                            const StorageDirectory& parent,
                                                            std::string_view name,
                                                            ChildDirectoryMode mode) {
  FERUNA_RETURN_IF_ERROR(require_single_component(name, "sync server storage directory"));
  // Lookup neither creates nor retries; a missing child surfaces as the Io error of the directory
  // check.
  if (mode == ChildDirectoryMode::Lookup)
    return check_and_open(root, parent, name, kInspectDirectory);
  // A failed upload removes the deck directory it left empty, and a deletion moves one
  // aside: either may happen between making the directory and opening it.
  for (int attempt = 1;; ++attempt) {
    FERUNA_RETURN_IF_ERROR(create_child_if_missing(parent, name));
    auto opened = check_and_open(root, parent, name, kCreateDirectory);
    // With kCreateAttempts at 3: each round makes the child and tries to open it. After a third
    // failed round, that round's error is returned as it is.
    if (opened || attempt == kCreateAttempts) return opened;
    auto again = parent.stat_entry(name);
    // A retry only helps when the name is gone. If something now stands there, or stat fails
    // another way, the check's error is returned.
    if (again || again.error() != ENOENT) return opened;
  }
}

Result<std::optional<StorageDirectory>, SyncStoreError> open_existing_storage_child(
    const OpenStorageRoot& root, const StorageDirectory& parent, std::string_view name,
    std::string_view context) {
  FERUNA_RETURN_IF_ERROR(require_single_component(name, "sync server storage directory"));
  auto info = parent.stat_entry(name);
  // A missing child is not an error here; the caller gets an empty optional. Any other stat
  // failure falls through to the directory check, which reports it.
  if (!info && info.error() == ENOENT) return std::optional<StorageDirectory>();
  auto checked = check_storage_directory_entry(parent, name, context);
  auto child = checked ? open_checked_child(root, parent, name, context)
                       : Result<StorageDirectory, SyncStoreError>(make_err(checked.error()));
  if (child) return std::optional<StorageDirectory>(std::move(child).value());
  // A deletion may move the directory aside between the look and the open.
  auto again = parent.stat_entry(name);
  // If the name is gone on the second look, the failure is treated as a concurrent move and
  // reported as absent. Otherwise the first error is returned.
  if (!again && again.error() == ENOENT) return std::optional<StorageDirectory>();
  return make_err(std::move(child).error());
}

}  // namespace feruna
