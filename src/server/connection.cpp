#include "server/connection.h"

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <system_error>
#include <thread>

#include "base/system_error_text.h"
#include "server/busy_response.h"
#include "server/client_address.h"
#include "server/head_deadline_reader.h"
#include "server/lingering_close.h"
#include "server/socket_io.h"
#include "sync_http/request_reader.h"
#include "sync_http/router.h"

namespace feruna {

namespace {

std::optional<ClientIp> peer_address(int socket) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getpeername(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return std::nullopt;
  }
  return ClientIp::from_socket_address(address);
}

// Gives the permit back however the thread's work ends.
class PermitRelease {
 public:
  explicit PermitRelease(std::shared_ptr<RequestPermits> permits) : permits_(std::move(permits)) {}
  ~PermitRelease() { permits_->release(); }
  PermitRelease(const PermitRelease&) = delete;
  PermitRelease& operator=(const PermitRelease&) = delete;

 private:
  std::shared_ptr<RequestPermits> permits_;
};

void run_permitted(const std::shared_ptr<RequestPermits>& permits,
                   const std::function<void()>& work) {
  const PermitRelease release(permits);
  try {
    work();
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "connection thread failed: %s\n", failure.what());
  } catch (...) {
    std::fprintf(stderr, "connection thread failed\n");
  }
}

// What a connection sends back, and whether the client may still be sending its request.
struct Answer {
  HttpResponse response;
  bool request_unread = false;
};

// A refusal that came before the whole request arrived; a client that was merely too
// slow is not waited for again.
Answer refused_unread(const RequestReadError& error) {
  return {read_error_response(error), error.kind() != RequestReadError::Kind::Timeout &&
                                          error.kind() != RequestReadError::Kind::Io};
}

// Reads and routes one request; the body's reservation lasts until the handler is done.
Answer answer_request(int socket, SyncState& state, const std::optional<ClientIp>& peer,
                      const std::optional<std::string>& trusted_header,
                      const ConnectionLimits& limits, BodyBudget& budget) {
  HeadDeadlineReader head_reader(
      socket, head_deadline(HeadDeadlineReader::Clock::now(), limits.request_head_timeout_seconds),
      std::chrono::seconds(kReadTimeoutSeconds));
  // A body the whole budget cannot hold would never be admitted, so it is too large.
  Result<RequestHead, RequestReadError> head = read_request_head(
      head_reader, std::min(request_body_limit(state.limits()), budget.capacity()));
  if (!head) return refused_unread(head.error());
  const std::optional<BodyBudget::Lease> lease = budget.try_reserve(head->body_length);
  if (!lease) return {request_limit_busy_response(), true};
  set_read_timeout(socket, kReadTimeoutSeconds);
  SocketReader reader(socket);
  Result<HttpRequest, RequestReadError> request =
      read_request_body(reader, std::move(head).value());
  if (!request) return refused_unread(request.error());
  set_client_address(*request, peer, trusted_header);
  return {route(state, std::move(*request))};
}

}  // namespace

void serve_connection(UniqueFd socket, SyncState& state,
                      const std::optional<std::string>& trusted_header,
                      const ConnectionLimits& limits, BodyBudget& budget) {
  const std::optional<ClientIp> peer = peer_address(socket.get());
  set_write_timeout(socket.get(), kWriteTimeoutSeconds);
  const Answer answer = answer_request(socket.get(), state, peer, trusted_header, limits, budget);
  const HttpResponse& response = answer.response;
  if (auto written = write_all(socket.get(), serialize_head(response), response.body); !written) {
    std::fprintf(stderr, "could not write HTTP response: %s\n",
                 system_error_text(written.error()).c_str());
    return;
  }
  if (answer.request_unread) linger_before_close(socket.get());
}

bool start_permitted_thread(std::shared_ptr<RequestPermits> permits, std::function<void()> work) {
  try {
    std::thread([permits, work = std::move(work)] { run_permitted(permits, work); }).detach();
    return true;
  } catch (const std::system_error&) {
    permits->release();
    return false;
  }
}

}  // namespace feruna
