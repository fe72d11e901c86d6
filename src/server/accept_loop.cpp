#include "server/accept_loop.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstdio>

#include "base/system_error_text.h"
#include "server/connection.h"
#include "server/socket_io.h"

namespace feruna {

namespace {

void answer_busy(UniqueFd socket) {
  set_write_timeout(socket.get(), kWriteTimeoutSeconds);
  if (auto written = write_all(socket.get(), serialize(request_limit_busy_response())); !written) {
    std::fprintf(stderr, "could not write busy HTTP response: %s\n",
                 system_error_text(written.error()).c_str());
  }
}

}  // namespace

void accept_loop(const UniqueFd& listener, std::shared_ptr<SyncState> state,
                 std::shared_ptr<RequestPermits> permits, std::optional<std::string> trusted_header,
                 ConnectionLimits limits) {
  // Shared with the detached threads, which may outlive any one iteration.
  auto budget = std::make_shared<BodyBudget>(limits.max_buffered_body_bytes);
  while (true) {
    UniqueFd socket(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (socket.get() < 0) {
      std::fprintf(stderr, "could not accept connection: %s\n", system_error_text(errno).c_str());
      continue;
    }
    if (!permits->try_acquire()) {
      answer_busy(std::move(socket));
      continue;
    }
    // The socket moves into the thread only once the thread exists.
    auto shared_socket = std::make_shared<UniqueFd>(std::move(socket));
    const bool started =
        start_permitted_thread(permits, [shared_socket, state, trusted_header, limits, budget] {
          serve_connection(std::move(*shared_socket), *state, trusted_header, limits, *budget);
        });
    if (!started) answer_busy(std::move(*shared_socket));
  }
}

}  // namespace feruna
