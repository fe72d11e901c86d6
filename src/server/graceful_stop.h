#pragma once
// The end of an orderly stop: the listener is closed, the requests in flight get a grace
// period to finish.

#include <cstdint>

#include "server/request_permits.h"

namespace feruna {

// Waits until no permit is in use or `grace_seconds` have passed, writing
// "stopping: waiting up to {grace} s for {n} requests in flight" first (when there are
// any) and "stopped" or "stopped with {n} requests unfinished" last on standard error.
// Returns the exit status, 0 either way: a stop that was asked for is not a failure.
int finish_in_flight(const RequestPermits& permits, uint64_t grace_seconds);

}  // namespace feruna
