#pragma once
// Whole seconds since the Unix epoch, as the login and session records keep them.

#include <cstdint>
#include <functional>

namespace feruna {

// Reads the clock; the stores take one so that tests can move time.
using UnixClock = std::function<int64_t()>;

// The system clock in whole seconds; a clock before 1970 gives 0, and the value saturates
// at the largest signed 64-bit number.
int64_t unix_seconds_now();

}  // namespace feruna
