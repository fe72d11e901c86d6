#include "server/accept_loop.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

#include "base/system_error_text.h"
#include "server/accepting_threads.h"
#include "server/client_ip.h"
#include "server/connection.h"
#include "server/connection_threads.h"
#include "server/socket_io.h"

namespace feruna {

namespace {

std::optional<std::string> peer_text(int socket) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getpeername(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return std::nullopt;
  }
  const std::optional<ClientIp> peer = ClientIp::from_socket_address(address);
  return peer ? std::optional<std::string>(peer->to_text()) : std::nullopt;
}

void answer_busy(UniqueFd socket, RequestAccounting& accounting) {
  const auto started = std::chrono::steady_clock::now();
  set_write_timeout(socket.get(), kWriteTimeoutSeconds);
  const HttpResponse response = request_limit_busy_response();
  ServedRequest served;
  served.status = response.status;
  served.busy = BusyCause::ConcurrentRequests;
  served.client = peer_text(socket.get());
  const Result<Unit, int> written =
      write_all(socket.get(), serialize_head(response), response.body, &served.response_body_bytes);
  served.elapsed = microseconds_since(started);
  accounting.record(served);
  if (!written) {
    std::fprintf(stderr, "could not write busy HTTP response: %s\n",
                 system_error_text(written.error()).c_str());
  }
}

// What serving a connection needs, shared by every thread that serves one.
struct ServingContext {
  std::shared_ptr<SyncState> state;
  std::shared_ptr<RequestPermits> permits;
  ClientAddressTrust trust;
  ConnectionLimits limits;
  std::shared_ptr<BodyBudget> budget;
  std::shared_ptr<RequestAccounting> accounting;
};

// Takes a permit for a connection and returns the work that serves it under the permit on
// this thread, or answers it busy.
AcceptingThreads::Work admit_here(UniqueFd socket,
                                  const std::shared_ptr<const ServingContext>& context) {
  auto shared_socket = std::make_shared<UniqueFd>(std::move(socket));
  if (!context->permits->try_acquire()) {
    return
        [shared_socket, context] { answer_busy(std::move(*shared_socket), *context->accounting); };
  }
  return [shared_socket, context, release = std::make_shared<PermitRelease>(*context->permits)] {
    serve_connection(std::move(*shared_socket), *context->state, context->trust, context->limits,
                     *context->budget, *context->accounting);
  };
}

// Hands one accepted connection to a thread, or answers it busy.
void admit(UniqueFd socket, ConnectionThreads& threads,
           const std::shared_ptr<const ServingContext>& context) {
  if (!context->permits->try_acquire()) {
    answer_busy(std::move(socket), *context->accounting);
    return;
  }
  // The socket moves into the thread only once the thread exists.
  auto shared_socket = std::make_shared<UniqueFd>(std::move(socket));
  const bool started = threads.run(context->permits, [shared_socket, context] {
    serve_connection(std::move(*shared_socket), *context->state, context->trust, context->limits,
                     *context->budget, *context->accounting);
  });
  if (!started) answer_busy(std::move(*shared_socket), *context->accounting);
}

// Waits until the listener has a connection (true) or `stop` is readable (false).
bool wait_for_connection(int listener, int stop) {
  pollfd watched[2] = {{listener, POLLIN, 0}, {stop, POLLIN, 0}};
  while (true) {
    const int ready = ::poll(watched, stop < 0 ? 1 : 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    // A failed poll leaves the decision to accept, which reports its own error.
    if (ready < 0 || watched[1].revents == 0) return true;
    return false;
  }
}

// Blocks until `stop` is readable; for ever when it is -1.
void wait_for_stop(int stop) {
  pollfd watched{stop, POLLIN, 0};
  while (::poll(&watched, stop < 0 ? 0 : 1, -1) <= 0) {
  }
}

// Accepts on this thread and hands each connection to a connection thread, until `stop`.
void hand_over_until_stop(int listener, int stop, ConnectionThreads& threads,
                          const std::shared_ptr<const ServingContext>& context) {
  while (wait_for_connection(listener, stop)) {
    UniqueFd socket(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    if (socket.get() < 0) {
      std::fprintf(stderr, "could not accept connection: %s\n", system_error_text(errno).c_str());
      continue;
    }
    admit(std::move(socket), threads, context);
  }
}

}  // namespace

void accept_loop(const UniqueFd& listener, int stop, std::shared_ptr<SyncState> state,
                 std::shared_ptr<RequestPermits> permits, ClientAddressTrust trust,
                 ConnectionLimits limits, std::shared_ptr<RequestAccounting> accounting,
                 std::shared_ptr<BodyBudget> budget) {
  // Shared with the detached threads, which may outlive any one iteration.
  if (!budget) budget = std::make_shared<BodyBudget>(limits.max_buffered_body_bytes);
  const auto context = std::make_shared<const ServingContext>(
      ServingContext{std::move(state), std::move(permits), std::move(trust), limits,
                     std::move(budget), std::move(accounting)});
  ConnectionThreads threads;
  const std::shared_ptr<AcceptingThreads> accepting = AcceptingThreads::start(
      listener.get(),
      [context](UniqueFd socket) { return admit_here(std::move(socket), context); });
  if (accepting) {
    wait_for_stop(stop);
    context->state->begin_stopping();
    accepting->stop();
  } else {
    hand_over_until_stop(listener.get(), stop, threads, context);
    context->state->begin_stopping();
  }
  // Clients in the listen queue already sent their requests; closing the listener would
  // reset them, so they are served like the rest; an empty queue ends the loop.
  ::fcntl(listener.get(), F_SETFL, ::fcntl(listener.get(), F_GETFL) | O_NONBLOCK);
  while (true) {
    UniqueFd socket(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (socket.get() < 0) break;
    admit(std::move(socket), threads, context);
  }
}

}  // namespace feruna
