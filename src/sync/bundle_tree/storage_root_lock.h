#pragma once
// The storage-root lock: an exclusive flock on "feruna-sync-server.lock" inside the root,
// keeping a second server process off the same storage.

#include <string>

#include "base/result.h"
#include "base/unique_fd.h"

namespace feruna {

inline constexpr const char* kStorageLockFileName = "feruna-sync-server.lock";

// Owns the open, locked lock file. Closing the file would release the lock, so the owner
// keeps it for the life of the process. A default-constructed value holds nothing.
class StorageRootLock {
 public:
  StorageRootLock() = default;
  explicit StorageRootLock(UniqueFd file) : file_(std::move(file)) {}
  StorageRootLock(StorageRootLock&&) = default;
  StorageRootLock& operator=(StorageRootLock&&) = default;
  StorageRootLock(const StorageRootLock&) = delete;
  StorageRootLock& operator=(const StorageRootLock&) = delete;

 private:
  UniqueFd file_;
};

// Creates the root and its parents, refuses anything but a plain directory (a symbolic
// link included), opens or creates the lock file (0600, never through a symbolic link),
// takes the lock without waiting and rewrites the file to
// "Feruna sync server storage lock\npid={pid}\nbind={bind}\n\n".
// Errors ({root} verbatim, {lock} the lock file's path, {error} the system's text):
// "could not create sync storage directory {root}: {error}",
// "could not inspect sync storage directory {root}: {error}",
// "sync storage root must be a plain directory: {root}",
// "could not open sync storage directory {root}: {error}",
// "could not open sync storage lock {lock}: {error}",
// "could not inspect opened sync storage lock {lock}: {error}",
// "sync storage lock is not a regular file: {lock}",
// "another feruna-sync-server process is already using storage root {root}",
// "could not lock sync storage root {root}: {error}",
// "could not write sync storage lock {lock}: {error}".
// The file is closed before any error is returned.
Result<StorageRootLock, std::string> lock_storage_root(const std::string& root,
                                                       const std::string& bind);

}  // namespace feruna
