#include "server/deadline_reader.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "server/socket_io.h"

namespace feruna {

Result<size_t, SystemError> DeadlineReader::read_some(char* buffer, size_t capacity) {
  const auto remaining = std::chrono::ceil<std::chrono::microseconds>(deadline_ - Clock::now());
  if (remaining.count() <= 0) return make_err(SystemError{ETIMEDOUT});
  // A body arrives in thousands of reads; the time-out is set again only when it changes,
  // which it does only in the last `per_read` before the deadline.
  const std::chrono::microseconds timeout =
      std::min<std::chrono::microseconds>(remaining, per_read_);
  if (timeout != timeout_set_) {
    set_read_timeout(socket_, timeout);
    timeout_set_ = timeout;
  }
  const ssize_t count = ::recv(socket_, buffer, capacity, 0);
  if (count >= 0) return static_cast<size_t>(count);
  const int error = errno;
  if ((error == EAGAIN || error == EWOULDBLOCK) && Clock::now() >= deadline_) {
    return make_err(SystemError{ETIMEDOUT});
  }
  return make_err(SystemError{error});
}

DeadlineReader::Clock::time_point deadline_after(DeadlineReader::Clock::time_point now,
                                                 uint64_t seconds) {
  // About 68 years: a deadline nobody reaches, far from the clock's overflow.
  constexpr uint64_t kLongest = uint64_t{1} << 31;
  return now + std::chrono::seconds(std::min(seconds, kLongest));
}

}  // namespace feruna
