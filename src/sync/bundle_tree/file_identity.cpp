/*
 * Builds a FileIdentity from one fstat of an open descriptor, and reads the coarse realtime clock,
 * with both flattening times to nanoseconds.
 */
#include "sync/bundle_tree/file_identity.h"

#include <sys/stat.h>

#include <cerrno>
#include <ctime>

namespace feruna {

namespace {

int64_t nanoseconds(const timespec& time) {
  // For example, 2 seconds and 500 nanoseconds give 2000000500.
  return static_cast<int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

}  // namespace

Result<FileIdentity, SystemError> file_identity(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return make_err(SystemError{errno});
  return FileIdentity{static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino),
                      static_cast<int64_t>(status.st_size), nanoseconds(status.st_mtim),
                      nanoseconds(status.st_ctim)};
}

int64_t coarse_file_clock_ns() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return nanoseconds(now);
}

}  // namespace feruna
