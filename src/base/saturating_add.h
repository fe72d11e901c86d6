#pragma once
// Sums of byte counts that must never wrap: a total past the largest value stays there, so
// a limit check against it still refuses.

#include <cstdint>
#include <limits>

namespace feruna {

constexpr uint64_t saturating_add(uint64_t a, uint64_t b) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  return b > kMax - a ? kMax : a + b;
}

}  // namespace feruna
