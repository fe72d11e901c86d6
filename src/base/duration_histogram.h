#pragma once
// DurationHistogram: counts of durations in fixed buckets, updated without a lock so that
// the code being timed pays only a few relaxed atomic additions.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>

namespace feruna {

class DurationHistogram {
 public:
  // Upper bounds of the buckets in microseconds, from 5 ms to 2 min; a last bucket takes
  // everything longer.
  static constexpr std::array<uint64_t, 14> kBoundsMicroseconds = {
      5000,    10000,   25000,   50000,    100000,   250000,   500000,
      1000000, 2500000, 5000000, 10000000, 30000000, 60000000, 120000000};

  struct Snapshot {
    // Per bucket, not cumulative; the last entry counts durations above every bound.
    std::array<uint64_t, kBoundsMicroseconds.size() + 1> counts{};
    uint64_t sum_microseconds = 0;
    uint64_t count = 0;  // the sum of counts, so that it matches the last cumulative bucket
  };

  DurationHistogram() = default;
  DurationHistogram(const DurationHistogram&) = delete;
  DurationHistogram& operator=(const DurationHistogram&) = delete;

  // Thread-safe. A negative duration counts as zero.
  void observe(std::chrono::steady_clock::duration duration);
  // Thread-safe; taken while others observe, its fields may be a few observations apart.
  Snapshot snapshot() const;

 private:
  std::array<std::atomic<uint64_t>, kBoundsMicroseconds.size() + 1> counts_{};
  std::atomic<uint64_t> sum_microseconds_{0};
};

}  // namespace feruna
