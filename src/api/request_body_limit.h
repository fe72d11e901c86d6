#pragma once
// The most any request body may hold, derived from the deck limits: the wire layer reads
// bodies up to a number and knows nothing of bundles or quotas.

#include <cstdint>

#include "sync/model/sync_limits.h"

namespace feruna {

// 512 MiB, lowered to twice max_bundle_bytes (saturating) so that one upload can carry a
// content and a study-history bundle, then to either storage quota when smaller.
uint64_t request_body_limit(const SyncLimits& limits);

}  // namespace feruna
