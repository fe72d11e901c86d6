#pragma once
// StoreCounts: how much a store holds, for the metrics gauges.

#include <cstdint>

namespace feruna {

struct StoreCounts {
  uint64_t decks = 0;
  uint64_t sessions = 0;  // sign-ins whose bearer token still works

  bool operator==(const StoreCounts&) const = default;
};

}  // namespace feruna
