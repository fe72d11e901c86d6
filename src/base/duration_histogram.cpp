/*
 * Sorts each duration into its bucket and adds it to the sum with relaxed atomic additions, and
 * snapshot reads each counter on its own.
 */
#include "base/duration_histogram.h"

#include <algorithm>

namespace feruna {

void DurationHistogram::observe(std::chrono::steady_clock::duration duration) {
  const int64_t signed_micros =
      std::chrono::duration_cast<std::chrono::microseconds>(duration).count();
  const uint64_t micros = signed_micros < 0 ? 0 : static_cast<uint64_t>(signed_micros);
  // Bounds are inclusive because lower_bound picks the first bound not below micros: 5000 goes to
  // bucket 0, 5001 to bucket 1, and anything over 120000000 to bucket 14.
  const auto bound =
      std::lower_bound(kBoundsMicroseconds.begin(), kBoundsMicroseconds.end(), micros);
  const size_t bucket = static_cast<size_t>(bound - kBoundsMicroseconds.begin());
  counts_[bucket].fetch_add(1, std::memory_order_relaxed);
  sum_microseconds_.fetch_add(micros, std::memory_order_relaxed);
}

DurationHistogram::Snapshot DurationHistogram::snapshot() const {
  Snapshot snapshot;
  for (size_t i = 0; i < counts_.size(); ++i) {
    snapshot.counts[i] = counts_[i].load(std::memory_order_relaxed);
    // Summed from the loaded buckets, so count always equals their total.
    snapshot.count += snapshot.counts[i];
  }
  snapshot.sum_microseconds = sum_microseconds_.load(std::memory_order_relaxed);
  return snapshot;
}

}  // namespace feruna
