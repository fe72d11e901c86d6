#pragma once
// The safety checks every storage operation applies: single-component names, the
// directory and file checks on an entry's own metadata (links are refused, never
// followed), and containment inside the canonical storage root.

#include <filesystem>
#include <string_view>

#include "base/result.h"
#include "sync/bundle_tree/storage_directory.h"
#include "sync/model/sync_store_error.h"

namespace feruna {

// Ok when `name` is exactly one ordinary path component (not empty, ".", "..", and without
// "/" or NUL). Otherwise InvalidMetadata "{label} must be a single storage path component".
Result<Unit, SyncStoreError> require_single_component(std::string_view name,
                                                      std::string_view label);

// Directory check. A failure to read the metadata is Io with `context`; a symbolic link is
// InvalidMetadata "sync server storage directory must not be a symlink: {path}"; anything
// else but a directory is InvalidMetadata "sync server storage path must be a directory: {path}".
Result<Unit, SyncStoreError> check_storage_directory(const std::filesystem::path& path,
                                                     std::string_view context);
// check_storage_directory, except that a path that does not exist passes as absent (false).
Result<bool, SyncStoreError> check_storage_directory_if_present(const std::filesystem::path& path,
                                                                std::string_view context);
// The same check on the entry `name` of an open directory.
Result<Unit, SyncStoreError> check_storage_directory_entry(const StorageDirectory& parent,
                                                           std::string_view name,
                                                           std::string_view context);

enum class StorageFilePresence { Absent, Present };

// File check. Not found is Absent; any other metadata failure is Io with `context`; a
// symbolic link is InvalidMetadata "sync server storage file must not be a symlink: {path}";
// anything else but a regular file is InvalidMetadata
// "sync server storage path must be a file: {path}".
Result<StorageFilePresence, SyncStoreError> check_storage_file(const std::filesystem::path& path,
                                                               std::string_view context);
// The same check on the entry `name` of an open directory.
Result<StorageFilePresence, SyncStoreError> check_storage_file_entry(const StorageDirectory& parent,
                                                                     std::string_view name,
                                                                     std::string_view context);

// Containment check: the canonical form of `path` must have `canonical_root` as a
// component-wise prefix. Resolution failure is Io "could not resolve sync server storage
// path"; escaping is InvalidMetadata "sync server storage path escapes the storage
// directory: {path}".
Result<Unit, SyncStoreError> check_storage_containment(const std::filesystem::path& path,
                                                       const std::filesystem::path& canonical_root);

// True when the canonical path `inner` equals `outer` or lies below it, compared by
// whole components ("/a/bc" is not inside "/a/b").
bool path_is_within(const std::filesystem::path& inner, const std::filesystem::path& outer);

}  // namespace feruna
