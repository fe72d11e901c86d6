#pragma once
// BundleFile: a stored bundle file held open for reading.

#include <cstdint>
#include <string>

#include "base/unique_fd.h"

namespace feruna {

// `length` bytes from the start of an open regular file; read by offset, so the file
// position does not matter.
struct BundleFile {
  UniqueFd fd;
  uint64_t length = 0;
  std::string path;  // where the file lies, for messages
};

}  // namespace feruna
