/*
 * Reads the system clock as whole Unix seconds, clamped into the non-negative int64_t range.
 */
#include "sync/model/unix_time.h"

#include <chrono>
#include <limits>

namespace feruna {

int64_t unix_seconds_now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  if (seconds < 0) return 0;
  // The cast to unsigned keeps the value, because negative counts have already returned above.
  if (static_cast<uint64_t>(seconds) > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return std::numeric_limits<int64_t>::max();
  }
  return static_cast<int64_t>(seconds);
}

}  // namespace feruna
