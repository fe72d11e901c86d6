#pragma once
// RequestLoad: how close the server is to its two busy limits, read at scrape time, so that
// an operator can raise a limit before it starts refusing requests.

#include <cstdint>

#include "server/body_budget.h"
#include "server/request_permits.h"

namespace feruna {

struct RequestLoad {
  uint64_t in_flight = 0;  // connections being served
  uint64_t max_in_flight = 0;
  uint64_t body_bytes_reserved = 0;  // upload bodies admitted and not yet handled
  uint64_t max_body_bytes = 0;

  bool operator==(const RequestLoad&) const = default;
};

// Each count is read under its own lock; together they may be a moment apart.
RequestLoad request_load(const RequestPermits& permits, const BodyBudget& budget);

}  // namespace feruna
