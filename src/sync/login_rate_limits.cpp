/*
 * Judges optional count limits and builds the RateLimited refusals that login starts and pending
 * logins return once a limit is reached.
 */
#include "sync/login_rate_limits.h"

namespace feruna {

bool limit_reached(std::optional<uint64_t> limit, uint64_t count) {
  // An unset limit never refuses; with a limit of 2, a count of 2 or more refuses.
  return limit && count >= *limit;
}

SyncAuthError too_many_client_starts() {
  return SyncAuthError::rate_limited("too many login starts for this client; try again later");
}

SyncAuthError too_many_instance_starts() {
  return SyncAuthError::rate_limited("too many login starts for this instance; try again later");
}

SyncAuthError too_many_pending_logins() {
  return SyncAuthError::rate_limited(
      "too many pending logins for this instance; complete an existing login or try again later");
}

}  // namespace feruna
