/*
 * Waits out the requests in flight after a stop by polling the permit count every 20 ms, until it
 * reaches zero or the grace deadline passes, then reports the outcome on standard error.
 */
#include "server/graceful_stop.h"

#include <chrono>
#include <cstdio>
#include <thread>

namespace feruna {

int finish_in_flight(const RequestPermits& permits, uint64_t grace_seconds) {
  // The deadline is fixed before the first message is written, so that write counts against the
  // grace. With a grace of 0 the loop below never sleeps.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(grace_seconds);
  if (const uint64_t active = permits.active(); active > 0) {
    std::fprintf(stderr, "stopping: waiting up to %llu s for %llu requests in flight\n",
                 static_cast<unsigned long long>(grace_seconds),
                 static_cast<unsigned long long>(active));
  }
  // Permits have no waiter to notify; a short poll costs nothing during a stop.
  while (permits.active() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The count is read again after the loop, because it may have dropped to zero after the deadline
  // ended the wait.
  if (const uint64_t left = permits.active(); left > 0) {
    std::fprintf(stderr, "stopped with %llu requests unfinished\n",
                 static_cast<unsigned long long>(left));
  } else {
    std::fprintf(stderr, "stopped\n");
  }
  return 0;
}

}  // namespace feruna
