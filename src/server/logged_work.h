#pragma once
// run_logged: a connection thread's work, whose failure is logged instead of ending the
// process.

#include <functional>

namespace feruna {

// Runs `work`; an exception it throws is written to standard error as "connection thread
// failed: {what}" (or "connection thread failed") and goes no further.
void run_logged(const std::function<void()>& work);

}  // namespace feruna
