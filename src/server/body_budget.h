#pragma once
// BodyBudget: the upload body bytes all connections may have in flight at once
// (FERUNA_SYNC_MAX_BUFFERED_BODY_BYTES); each body is spooled to a file as it arrives. An
// upload whose head check passed reserves its declared body length before reading the body;
// when the reservation does not fit, the request is answered busy. Other bodies are small or
// never read, and reserve nothing. Shared by every connection thread; thread-safe.

#include <cstdint>
#include <mutex>
#include <optional>

namespace feruna {

class BodyBudget {
 public:
  // A reservation, given back when it is destroyed, however the request ends.
  class Lease {
   public:
    Lease(Lease&& other) noexcept : budget_(other.budget_), bytes_(other.bytes_) {
      other.budget_ = nullptr;
    }
    Lease& operator=(Lease&&) = delete;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease();

   private:
    friend class BodyBudget;
    Lease(BodyBudget* budget, uint64_t bytes) : budget_(budget), bytes_(bytes) {}
    BodyBudget* budget_;
    uint64_t bytes_;
  };

  explicit BodyBudget(uint64_t capacity) : capacity_(capacity) {}
  BodyBudget(const BodyBudget&) = delete;
  BodyBudget& operator=(const BodyBudget&) = delete;

  // Reserves `bytes` when they fit beside everything already held; an empty body always
  // fits. Absent means the budget is spent for now. The budget must outlive the lease.
  [[nodiscard]] std::optional<Lease> try_reserve(uint64_t bytes);
  uint64_t capacity() const { return capacity_; }
  uint64_t held() const;

 private:
  void release(uint64_t bytes);

  mutable std::mutex mutex_;
  uint64_t held_ = 0;  // guarded by mutex_
  const uint64_t capacity_;
};

}  // namespace feruna
