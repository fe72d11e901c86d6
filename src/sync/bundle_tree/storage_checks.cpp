/*
 * Checks names and paths of the storage tree before they are used. Each check lstats its target,
 * so a symlink is seen rather than followed. It sorts the result into directory, regular file,
 * symlink or other: anything unexpected becomes an invalid_metadata error, and a failed stat
 * becomes an io error carrying the errno. Containment is checked by resolving a path with realpath
 * and comparing it component by component with the canonical root.
 */
#include "sync/bundle_tree/storage_checks.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>

namespace feruna {

namespace {

Result<Unit, SyncStoreError> classify_directory(const struct stat& info,
                                                const std::filesystem::path& path) {
  if (S_ISDIR(info.st_mode)) return Unit{};
  if (S_ISLNK(info.st_mode)) {
    return make_err(SyncStoreError::invalid_metadata(
        "sync server storage directory must not be a symlink: " + path.string()));
  }
  // Any other type, such as a regular file, FIFO or device, gets the generic not-a-directory
  // message.
  return make_err(SyncStoreError::invalid_metadata(
      "sync server storage path must be a directory: " + path.string()));
}

Result<StorageFilePresence, SyncStoreError> classify_file(const struct stat& info,
                                                          const std::filesystem::path& path) {
  if (S_ISREG(info.st_mode)) return StorageFilePresence::Present;
  if (S_ISLNK(info.st_mode)) {
    return make_err(SyncStoreError::invalid_metadata(
        "sync server storage file must not be a symlink: " + path.string()));
  }
  return make_err(SyncStoreError::invalid_metadata("sync server storage path must be a file: " +
                                                   path.string()));
}

}  // namespace

Result<Unit, SyncStoreError> require_single_component(std::string_view name,
                                                      std::string_view label) {
  // For example, "abc" passes, while "", ".", "..", "a/b" and a name holding a NUL byte all fail.
  bool ordinary = !name.empty() && name != "." && name != ".." &&
                  name.find('/') == std::string_view::npos &&
                  name.find('\0') == std::string_view::npos;
  if (ordinary) return Unit{};
  return make_err(SyncStoreError::invalid_metadata(std::string(label) +
                                                   " must be a single storage path component"));
}

Result<Unit, SyncStoreError> check_storage_directory(const std::filesystem::path& path,
                                                     std::string_view context) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    return make_err(SyncStoreError::io_errno(std::string(context), path.string(), errno));
  }
  return classify_directory(info, path);
}

Result<bool, SyncStoreError> check_storage_directory_if_present(const std::filesystem::path& path,
                                                                std::string_view context) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    // Only a missing path counts as absent; permission errors and other stat errors still fail.
    if (errno == ENOENT) return false;
    return make_err(SyncStoreError::io_errno(std::string(context), path.string(), errno));
  }
  FERUNA_RETURN_IF_ERROR(classify_directory(info, path));
  return true;
}

Result<Unit, SyncStoreError> check_storage_directory_entry(const StorageDirectory& parent,
                                                           std::string_view name,
                                                           std::string_view context) {
  // Unlike in check_storage_file_entry, a missing entry here is an io error carrying ENOENT, not
  // an absence.
  auto info = parent.stat_entry(name);
  if (!info) {
    return make_err(SyncStoreError::io_errno(std::string(context), parent.child_path(name).string(),
                                             info.error()));
  }
  return classify_directory(info.value(), parent.child_path(name));
}

Result<StorageFilePresence, SyncStoreError> check_storage_file(const std::filesystem::path& path,
                                                               std::string_view context) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    // Absence is a result here, not an error; a present entry that is not a regular file is
    // refused by classify_file.
    if (errno == ENOENT) return StorageFilePresence::Absent;
    return make_err(SyncStoreError::io_errno(std::string(context), path.string(), errno));
  }
  return classify_file(info, path);
}

Result<StorageFilePresence, SyncStoreError> check_storage_file_entry(const StorageDirectory& parent,
                                                                     std::string_view name,
                                                                     std::string_view context) {
  auto info = parent.stat_entry(name);
  if (!info) {
    if (info.error() == ENOENT) return StorageFilePresence::Absent;
    return make_err(SyncStoreError::io_errno(std::string(context), parent.child_path(name).string(),
                                             info.error()));
  }
  return classify_file(info.value(), parent.child_path(name));
}

Result<Unit, SyncStoreError> check_storage_containment(
    const std::filesystem::path& path, const std::filesystem::path& canonical_root) {
  // realpath allocates the resolved path, and the unique_ptr frees it with std::free on every
  // return.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                       &std::free);
  // A path that does not exist also fails here, because realpath needs every component to exist.
  if (!resolved) {
    return make_err(SyncStoreError::io_errno("could not resolve sync server storage path",
                                             path.string(), errno));
  }
  if (path_is_within(resolved.get(), canonical_root)) return Unit{};
  return make_err(SyncStoreError::invalid_metadata(
      "sync server storage path escapes the storage directory: " + path.string()));
}

// Compares whole components. With outer /srv/data, both /srv/data/bundles and /srv/data itself are
// within, but /srv/database is not, because database differs from data.
bool path_is_within(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  auto outer_it = outer.begin();
  auto inner_it = inner.begin();
  for (; outer_it != outer.end(); ++outer_it, ++inner_it) {
    // A trailing separator shows up as an empty last component; it adds nothing.
    if (outer_it->empty() && std::next(outer_it) == outer.end()) break;
    // An inner path with fewer components than outer cannot be within it.
    if (inner_it == inner.end() || *inner_it != *outer_it) return false;
  }
  return true;
}

}  // namespace feruna
