#pragma once
// RequestPermits: the count of connections being served, bounded by
// FERUNA_SYNC_MAX_CONCURRENT_REQUESTS. Shared by the accept loop and connection threads.

#include <cstdint>
#include <mutex>

namespace feruna {

class RequestPermits {
 public:
  // `max` is at least 1.
  explicit RequestPermits(uint64_t max) : max_(max) {}
  RequestPermits(const RequestPermits&) = delete;
  RequestPermits& operator=(const RequestPermits&) = delete;

  // Takes a permit when fewer than `max` are in use; false means busy.
  bool try_acquire();
  // Gives one back; never goes below zero.
  void release();
  uint64_t active() const;
  uint64_t max() const { return max_; }

 private:
  mutable std::mutex mutex_;
  uint64_t active_ = 0;
  const uint64_t max_;
};

// Gives a permit taken earlier back however the scope ends.
class PermitRelease {
 public:
  explicit PermitRelease(RequestPermits& permits) : permits_(permits) {}
  ~PermitRelease() { permits_.release(); }
  PermitRelease(const PermitRelease&) = delete;
  PermitRelease& operator=(const PermitRelease&) = delete;

 private:
  RequestPermits& permits_;
};

}  // namespace feruna
