/*
 * Implements StorageDirectory by keeping one open directory descriptor and running every child
 * operation through the *at system calls against it, so a name is resolved inside that directory
 * and never through the path string. Each name-taking method rejects any name that is not one
 * plain component with EINVAL before making a system call, and every failure is the errno of the
 * call that failed. list reads entries through a DIR stream made from a second descriptor.
 * write_all is a free helper for descriptors such as those create_file_exclusive returns.
 */
#include "sync/bundle_tree/storage_directory.h"

#include <dirent.h>
#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace feruna {

namespace {

// O_NOFOLLOW makes a final symbolic link fail with ELOOP, O_DIRECTORY makes anything else but a
// directory fail with ENOTDIR, and O_CLOEXEC keeps the descriptor out of child processes.
constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// A descriptor-relative name must not reach beyond the directory.
bool is_plain_name(std::string_view name) {
  // For example, "a" passes, while "", ".", "..", "a/b" and "a\0b" fail; the last would otherwise
  // be cut short at the NUL when passed on as a C string.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// Owns a DIR stream; closedir also closes the descriptor it was made from.
struct DirStream {
  explicit DirStream(DIR* stream) : dir(stream) {}
  DIR* dir;
  ~DirStream() { closedir(dir); }
  // Copying is deleted so that closedir runs exactly once for each stream.
  DirStream(const DirStream&) = delete;
  DirStream& operator=(const DirStream&) = delete;
};

}  // namespace

Result<StorageDirectory, int> StorageDirectory::open(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), kDirectoryFlags);
  if (fd < 0) return make_err(errno);
  return StorageDirectory(UniqueFd(fd), path);
}

Result<StorageDirectory, int> StorageDirectory::open_child(std::string_view name) const {
  if (!is_plain_name(name)) return make_err(EINVAL);
  // The lookup is relative to the parent's descriptor, so a directory renamed or swapped higher up
  // cannot redirect it; the child's path is only path_/name, kept for messages.
  int fd = ::openat(fd_.get(), std::string(name).c_str(), kDirectoryFlags);
  if (fd < 0) return make_err(errno);
  return StorageDirectory(UniqueFd(fd), child_path(name));
}

Result<struct stat, int> StorageDirectory::stat_entry(std::string_view name) const {
  if (!is_plain_name(name)) return make_err(EINVAL);
  struct stat info {};
  // AT_SYMLINK_NOFOLLOW reports a link as a link (S_ISLNK) instead of its target's metadata, which
  // the type checks in the callers depend on.
  if (::fstatat(fd_.get(), std::string(name).c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return make_err(errno);
  }
  return info;
}

Result<Unit, int> StorageDirectory::make_directory(std::string_view name) const {
  if (!is_plain_name(name)) return make_err(EINVAL);
  // The process umask can narrow the 0700 mode further.
  if (::mkdirat(fd_.get(), std::string(name).c_str(), 0700) != 0) return make_err(errno);
  return Unit{};
}

Result<UniqueFd, int> StorageDirectory::create_file_exclusive(std::string_view name) const {
  if (!is_plain_name(name)) return make_err(EINVAL);
  // With O_CREAT, O_EXCL fails with EEXIST when any entry already has the name, a link included,
  // so the returned descriptor is always for a newly made file.
  int fd = ::openat(fd_.get(), std::string(name).c_str(),
                    O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return make_err(errno);
  return UniqueFd(fd);
}

Result<UniqueFd, int> StorageDirectory::open_file(std::string_view name) const {
  if (!is_plain_name(name)) return make_err(EINVAL);
  // O_NONBLOCK keeps the open from waiting when a FIFO stands under the name; the fstat below then
  // rejects that non-file with EINVAL.
  UniqueFd file(::openat(fd_.get(), std::string(name).c_str(),
                         O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (file.get() < 0) return make_err(errno);
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return make_err(errno);
  // The type is tested on the opened descriptor itself, so it is the type of the file actually
  // returned, not of an earlier look at the name.
  if (!S_ISREG(info.st_mode)) return make_err(EINVAL);
  return file;
}

Result<Unit, int> StorageDirectory::remove_file(std::string_view name) const {
  if (!is_plain_name(name)) return make_err(EINVAL);
  if (::unlinkat(fd_.get(), std::string(name).c_str(), 0) != 0) return make_err(errno);
  return Unit{};
}

Result<Unit, int> StorageDirectory::remove_directory(std::string_view name) const {
  if (!is_plain_name(name)) return make_err(EINVAL);
  if (::unlinkat(fd_.get(), std::string(name).c_str(), AT_REMOVEDIR) != 0) return make_err(errno);
  return Unit{};
}

Result<Unit, int> StorageDirectory::rename_entry(std::string_view from,
                                                 const StorageDirectory& target,
                                                 std::string_view to, bool replace) const {
  if (!is_plain_name(from) || !is_plain_name(to)) return make_err(EINVAL);
  // RENAME_NOREPLACE lets the kernel refuse an existing target with EEXIST in the same step, with
  // no separate existence check that could race.
  unsigned flags = replace ? 0 : RENAME_NOREPLACE;
  if (::renameat2(fd_.get(), std::string(from).c_str(), target.fd_.get(), std::string(to).c_str(),
                  flags) != 0) {
    return make_err(errno);
  }
  return Unit{};
}

Result<Unit, int> StorageDirectory::sync() const {
  // An fsync on a directory descriptor makes its created, removed and renamed entries durable.
  if (::fsync(fd_.get()) != 0) return make_err(errno);
  return Unit{};
}

Result<std::vector<std::string>, ListingError> StorageDirectory::list() const {
  // fdopendir takes over its descriptor, so hand it a fresh one of the same directory.
  UniqueFd fd(::openat(fd_.get(), ".", kDirectoryFlags));
  // at_entry is false here because the listing itself could not be opened.
  if (fd.get() < 0) return make_err(ListingError{false, errno});
  DIR* dir = ::fdopendir(fd.get());
  if (dir == nullptr) return make_err(ListingError{false, errno});
  // Once fdopendir succeeds, the stream owns the descriptor; release stops UniqueFd from closing
  // it a second time.
  fd.release();
  DirStream stream{dir};
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on an error, and only errno, cleared before each
    // call, tells the two apart.
    errno = 0;
    struct dirent* entry = ::readdir(stream.dir);
    if (entry == nullptr) {
      if (errno != 0) return make_err(ListingError{true, errno});
      return names;
    }
    std::string_view name(entry->d_name);
    if (name != "." && name != "..") names.emplace_back(name);
  }
}

Result<Unit, std::string> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    // An interrupted write is retried. A partial write only shortens the view: with 10 bytes and 4
    // written, the next call writes the remaining 6.
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return make_err(std::string(std::strerror(errno)));
    // For a non-empty buffer, a write that accepts nothing would otherwise keep this loop running
    // forever.
    if (written == 0) return make_err(std::string("failed to write whole buffer"));
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  // The database commit that names this file is durable; the file must be too.
  if (::fsync(fd) != 0) return make_err(std::string(std::strerror(errno)));
  return Unit{};
}

}  // namespace feruna
