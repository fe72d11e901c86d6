/*
 * Counts the bytes reserved against a fixed capacity under a mutex. Each successful reservation
 * returns a Lease, whose destructor gives the bytes back through release.
 */
#include "server/body_budget.h"

namespace feruna {

BodyBudget::Lease::~Lease() {
  if (budget_ != nullptr) budget_->release(bytes_);
}

std::optional<BodyBudget::Lease> BodyBudget::try_reserve(uint64_t bytes) {
  const std::lock_guard lock(mutex_);
  // held_ never exceeds capacity_, so the subtraction cannot wrap; a request for 0 bytes always
  // fits.
  if (bytes > capacity_ - held_) return std::nullopt;
  held_ += bytes;
  return Lease(this, bytes);
}

uint64_t BodyBudget::held() const {
  const std::lock_guard lock(mutex_);
  return held_;
}

void BodyBudget::release(uint64_t bytes) {
  const std::lock_guard lock(mutex_);
  held_ -= bytes;
}

}  // namespace feruna
