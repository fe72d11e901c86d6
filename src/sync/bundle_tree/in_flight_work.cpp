/*
 * Decides from an entry's maker process id and timestamp, measured against the grace period,
 * whether it may still be in use.
 */
#include "sync/bundle_tree/in_flight_work.h"

#include <unistd.h>

namespace feruna {

bool older_than_grace(int64_t now, int64_t then) {
  int64_t age = 0;
  // For example, now 10000 and then 6400 give an age of 3600, which reaches the grace period.
  if (__builtin_sub_overflow(now, then, &age)) return false;
  return age >= kInFlightGraceSeconds;
}

bool may_be_in_flight(std::optional<int64_t> pid, std::optional<int64_t> seconds, int64_t now) {
  if (pid != static_cast<int64_t>(::getpid())) return false;
  return seconds && !older_than_grace(now, *seconds);
}

}  // namespace feruna
