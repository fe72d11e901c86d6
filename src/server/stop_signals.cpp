#include "server/stop_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace feruna {

namespace {

std::atomic<int> signals_seen{0};
int pipe_write_end = -1;

// Only async-signal-safe calls here.
void on_stop_signal(int number) {
  if (signals_seen.fetch_add(1) > 0) _exit(128 + number);
  const int saved = errno;
  const char byte = 's';
  [[maybe_unused]] const ssize_t written = ::write(pipe_write_end, &byte, 1);
  errno = saved;
}

}  // namespace

Result<StopSignals, SystemError> StopSignals::install() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return make_err(SystemError{errno});
  UniqueFd read_end(ends[0]);
  // The write end lives as long as the process, since a handler may run at any time.
  pipe_write_end = ends[1];
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int number : {SIGTERM, SIGINT}) {
    if (::sigaction(number, &action, nullptr) != 0) return make_err(SystemError{errno});
  }
  return StopSignals(std::move(read_end));
}

}  // namespace feruna
