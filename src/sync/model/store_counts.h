#pragma once
// StoreCounts: how much a store holds, for the metrics gauges.

#include <cstdint>

namespace feruna {

struct StoreCounts {
  uint64_t decks = 0;
  uint64_t sessions = 0;      // sign-ins whose bearer token still works
  uint64_t stored_bytes = 0;  // the kept bundles of every deck, as quotas count them

  bool operator==(const StoreCounts&) const = default;
};

}  // namespace feruna
