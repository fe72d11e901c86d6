/*
 * Takes the single-process lock on a storage root. It makes sure the root is a real directory,
 * opens the lock file relative to the root's descriptor, takes a non-blocking exclusive flock, and
 * records this process's id and bind text in the file. The steps run in that order, and a failure
 * in any step returns a text message. Each UniqueFd closes what it holds when the function
 * returns.
 */
#include "sync/bundle_tree/storage_root_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "base/result.h"
#include "base/system_error_text.h"

namespace feruna {

namespace {

std::string errno_text() { return system_error_text(errno); }

Result<Unit, std::string> prepare_root_directory(const std::string& root) {
  std::error_code error;
  std::filesystem::create_directories(root, error);
  if (error) {
    return make_err("could not create sync storage directory " + root + ": " +
                    system_error_text(error.value()));
  }
  struct stat info {};
  // lstat, not stat, so a root that is a symbolic link fails the S_ISDIR test below even when its
  // target is a directory.
  if (::lstat(root.c_str(), &info) != 0) {
    return make_err("could not inspect sync storage directory " + root + ": " + errno_text());
  }
  if (!S_ISDIR(info.st_mode))
    return make_err("sync storage root must be a plain directory: " + root);
  return Unit{};
}

Result<UniqueFd, std::string> open_lock_file(const std::string& root, const std::string& lock) {
  // O_NOFOLLOW refuses a root swapped for a link after the lstat, and the lock file is then looked
  // up only relative to this descriptor.
  const UniqueFd directory(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (directory.get() < 0) {
    return make_err("could not open sync storage directory " + root + ": " + errno_text());
  }
  // There is no O_EXCL: a lock file left by an earlier run is reused, because holding the flock,
  // not the file existing, decides ownership.
  UniqueFd file(::openat(directory.get(), kStorageLockFileName,
                         O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (file.get() < 0)
    return make_err("could not open sync storage lock " + lock + ": " + errno_text());
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) {
    return make_err("could not inspect opened sync storage lock " + lock + ": " + errno_text());
  }
  if (!S_ISREG(info.st_mode)) return make_err("sync storage lock is not a regular file: " + lock);
  return file;
}

bool write_all_at_start(int fd, const std::string& content) {
  // Truncating first removes any longer content an earlier holder left, such as a longer bind
  // text.
  if (::ftruncate(fd, 0) != 0) return false;
  size_t written = 0;
  while (written < content.size()) {
    // pwrite at explicit offsets writes from the start of the file whatever the current file
    // position is.
    const ssize_t count = ::pwrite(fd, content.data() + written, content.size() - written,
                                   static_cast<off_t>(written));
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    written += static_cast<size_t>(count);
  }
  return true;
}

}  // namespace

Result<StorageRootLock, std::string> lock_storage_root(const std::string& root,
                                                       const std::string& bind) {
  FERUNA_RETURN_IF_ERROR(prepare_root_directory(root));
  const std::string lock = (std::filesystem::path(root) / kStorageLockFileName).string();
  FERUNA_TRY(UniqueFd file, open_lock_file(root, lock));
  // With LOCK_NB, the call fails at once with EWOULDBLOCK when another open file description holds
  // the lock, instead of waiting.
  if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      return make_err("another feruna-sync-server process is already using storage root " + root);
    }
    return make_err("could not lock sync storage root " + root + ": " + errno_text());
  }
  // The file is rewritten only once the lock is held, so a second process that fails to lock never
  // overwrites the running holder's pid and bind.
  const std::string content = "Feruna sync server storage lock\npid=" + std::to_string(::getpid()) +
                              "\nbind=" + bind + "\n\n";
  if (!write_all_at_start(file.get(), content)) {
    return make_err("could not write sync storage lock " + lock + ": " + errno_text());
  }
  return StorageRootLock(std::move(file));
}

}  // namespace feruna
