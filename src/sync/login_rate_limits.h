#pragma once
// The windows and refusals that bound how many logins may be started.

#include <cstdint>
#include <optional>

#include "sync/model/sync_auth_error.h"

namespace feruna {

// Pending logins older than this are purged when the next one is created.
inline constexpr int64_t kPendingLoginLifetimeSeconds = 900;
// Login starts are counted over this sliding window.
inline constexpr int64_t kLoginStartWindowSeconds = 3600;

// True when a limit is set and `count` has already reached it.
bool limit_reached(std::optional<uint64_t> limit, uint64_t count);

// RateLimited "too many login starts for this client; try again later".
SyncAuthError too_many_client_starts();
// RateLimited "too many login starts for this instance; try again later".
SyncAuthError too_many_instance_starts();
// RateLimited "too many pending logins for this instance; complete an existing login or try
// again later".
SyncAuthError too_many_pending_logins();

}  // namespace feruna
