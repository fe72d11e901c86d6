#pragma once
// FileIdentity: what tells one state of a stored file from another without reading it.

#include <sys/types.h>

#include <cstdint>

#include "base/result.h"
#include "base/system_error.h"

namespace feruna {

// Device, inode, size, and modification and change times in nanoseconds. Every write,
// truncation, rename or attribute change through the kernel moves the change time, which no
// caller can set, so a file changed in place or replaced has another identity.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t modified_ns = 0;
  int64_t changed_ns = 0;

  bool operator==(const FileIdentity&) const = default;
};

// The identity of the open file `fd`. Fails with the errno of fstat.
Result<FileIdentity, SystemError> file_identity(int fd);

// The clock the kernel stamps change times with (CLOCK_REALTIME_COARSE), in nanoseconds.
int64_t coarse_file_clock_ns();

}  // namespace feruna
