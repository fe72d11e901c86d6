/*
 * Runs one connection thread's work and catches any exception it throws, so that the failure is
 * logged and goes no further. Exceptions not derived from std::exception reach the second handler
 * and are logged without text.
 */
#include "server/logged_work.h"

#include <cstdio>
#include <exception>

namespace feruna {

void run_logged(const std::function<void()>& work) {
  try {
    work();
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "connection thread failed: %s\n", failure.what());
  } catch (...) {
    std::fprintf(stderr, "connection thread failed\n");
  }
}

}  // namespace feruna
