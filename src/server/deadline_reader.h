#pragma once
// DeadlineReader: reads part of a request (its head, or its body) from a socket under one
// overall deadline, so a client that trickles its bytes cannot hold a permit for longer than
// the deadline allows.

#include <chrono>

#include "base/result.h"
#include "http/byte_reader.h"

namespace feruna {

class DeadlineReader final : public ByteReader {
 public:
  using Clock = std::chrono::steady_clock;

  // Reads with recv on a socket it does not own. Each read waits at most `per_read` and
  // never past `deadline`.
  DeadlineReader(int socket, Clock::time_point deadline, std::chrono::seconds per_read)
      : socket_(socket), deadline_(deadline), per_read_(per_read) {}

  // Sets the socket's read time-out to what is left before each read (when that differs
  // from what this reader set last). Once the deadline has passed, fails with ETIMEDOUT
  // (the request reader answers that 408); a read time-out before it stays EAGAIN.
  Result<size_t, SystemError> read_some(char* buffer, size_t capacity) override;

 private:
  int socket_;
  Clock::time_point deadline_;
  std::chrono::seconds per_read_;
  std::chrono::microseconds timeout_set_{-1};  // none yet
};

// now + `seconds`, clamped far below the clock's range so any setting is safe.
DeadlineReader::Clock::time_point deadline_after(DeadlineReader::Clock::time_point now,
                                                 uint64_t seconds);

}  // namespace feruna
