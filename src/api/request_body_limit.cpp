/*
 * Starts from a fixed 512 MiB and takes the minimum with each limit that is configured, so an
 * absent limit never lowers the result.
 */
#include "api/request_body_limit.h"

#include <algorithm>
#include <limits>

namespace feruna {

uint64_t request_body_limit(const SyncLimits& limits) {
  uint64_t limit = 536870912;
  if (limits.max_bundle_bytes) {
    const uint64_t bundle = *limits.max_bundle_bytes;
    // Doubling saturates instead of wrapping: a bundle limit of 100 MiB gives 200 MiB, and one
    // above half the uint64 range gives the maximum, leaving 512 MiB.
    const uint64_t doubled = bundle > std::numeric_limits<uint64_t>::max() / 2
                                 ? std::numeric_limits<uint64_t>::max()
                                 : bundle * 2;
    limit = std::min(limit, doubled);
  }
  if (limits.max_storage_bytes_per_owner) {
    limit = std::min(limit, *limits.max_storage_bytes_per_owner);
  }
  if (limits.max_storage_bytes_total) limit = std::min(limit, *limits.max_storage_bytes_total);
  return limit;
}

}  // namespace feruna
