/*
 * Opens root without following a symlink, then resolves the relative path with a single openat2
 * call confined beneath that descriptor, and checks with fstat that the result is a regular file,
 * returning the errno of the first step that fails.
 */
#include "sync/bundle_tree/file_beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace feruna {

Result<UniqueFd, int> open_regular_file_beneath(const std::filesystem::path& root,
                                                std::string_view relative, struct stat& info) {
  const UniqueFd directory(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (directory.get() < 0) return make_err(errno);
  open_how how{};
  // O_NONBLOCK stops the open of a FIFO from waiting for a writer before the regular-file check
  // can refuse it.
  how.flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const std::string path(relative);
  UniqueFd file(
      static_cast<int>(::syscall(SYS_openat2, directory.get(), path.c_str(), &how, sizeof how)));
  if (file.get() < 0) return make_err(errno);
  if (::fstat(file.get(), &info) != 0) return make_err(errno);
  if (!S_ISREG(info.st_mode)) return make_err(EINVAL);
  return file;
}

}  // namespace feruna
