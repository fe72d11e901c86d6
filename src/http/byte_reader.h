#pragma once
// ByteReader: where the request reader gets its bytes from. The server wraps a
// connected socket in it; tests feed scripted pieces.

#include <cstddef>

#include "base/result.h"
#include "base/system_error.h"

namespace feruna {

class ByteReader {
 public:
  virtual ~ByteReader() = default;
  // One read call of at most `capacity` bytes. Returns the count (0 at end of stream)
  // or the errno of the failed call (EINTR included; the caller decides on retries).
  virtual Result<size_t, SystemError> read_some(char* buffer, size_t capacity) = 0;
};

}  // namespace feruna
