/*
 * Counts permits under one mutex. try_acquire() refuses once max_ are held, and release() stops at
 * zero, so an unmatched release cannot wrap.
 */
#include "server/request_permits.h"

namespace feruna {

bool RequestPermits::try_acquire() {
  const std::lock_guard lock(mutex_);
  if (active_ >= max_) return false;
  ++active_;
  return true;
}

void RequestPermits::release() {
  const std::lock_guard lock(mutex_);
  if (active_ > 0) --active_;
}

uint64_t RequestPermits::active() const {
  const std::lock_guard lock(mutex_);
  return active_;
}

}  // namespace feruna
