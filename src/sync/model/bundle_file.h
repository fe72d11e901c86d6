#pragma once
// BundleFile: a stored bundle file held open for reading.

#include <cstdint>
#include <string>

#include "base/result.h"
#include "base/system_error.h"
#include "base/unique_fd.h"

namespace feruna {

// `length` bytes from the start of an open regular file; read by offset, so the file
// position does not matter.
struct BundleFile {
  UniqueFd fd;
  uint64_t length = 0;
  std::string path;  // where the file lies, for messages
};

// Fills `size` bytes of `into` from `offset` of the file. Fails with the errno of pread, or
// EIO when the file ends early.
Result<Unit, SystemError> read_bundle_file_at(const BundleFile& file, uint64_t offset, char* into,
                                              size_t size);

}  // namespace feruna
