/*
 * Fills a byte range of an open bundle file with pread, looping until the whole range is read.
 */
#include "sync/model/bundle_file.h"

#include <unistd.h>

#include <cerrno>

namespace feruna {

Result<Unit, SystemError> read_bundle_file_at(const BundleFile& file, uint64_t offset, char* into,
                                              size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t got =
        ::pread(file.fd.get(), into + done, size - done, static_cast<off_t>(offset + done));
    // An interrupted pread is retried. A zero-byte result before size bytes have arrived means the
    // file ended early and is reported as EIO.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return make_err(SystemError{errno});
    if (got == 0) return make_err(SystemError{EIO});
    done += static_cast<size_t>(got);
  }
  return Unit{};
}

}  // namespace feruna
