#include "server/connection.h"

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "base/system_error_text.h"
#include "http/request_reader.h"
#include "server/busy_response.h"
#include "server/client_address.h"
#include "server/head_deadline_reader.h"
#include "server/lingering_close.h"
#include "server/route_table.h"
#include "server/socket_io.h"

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

// What a connection sends back, whether the client may still be sending its request, and
// what is known of the request for the accounting.
struct Answer {
  HttpResponse response;
  bool request_unread = false;
  ServedRequest served;
};

// A refusal that came before the whole request arrived; a client that was merely too
// slow is not waited for again.
Answer refused_unread(const RequestReadError& error, ServedRequest served) {
  return {
      read_error_response(error),
      error.kind() != RequestReadError::Kind::Timeout && error.kind() != RequestReadError::Kind::Io,
      std::move(served)};
}

// What the accounting knows once the head is parsed. The route is matched here, once, so
// that a refused request is counted under its route too.
ServedRequest served_from_head(const HttpRequest& head, std::optional<RouteMatch>& match,
                               const std::optional<ClientIp>& peer,
                               const std::optional<std::string>& trusted_header) {
  match = match_route(route_table(), head.method, head.target);
  ServedRequest served;
  served.head_read = true;
  served.method = head.method;
  served.route = match ? match->route : nullptr;
  served.client = client_address(peer, head, trusted_header);
  return served;
}

// Reads and routes one request; the body's reservation lasts until the handler is done.
Answer answer_request(int socket, SyncState& state, const std::optional<ClientIp>& peer,
                      const std::optional<std::string>& trusted_header,
                      const ConnectionLimits& limits, BodyBudget& budget) {
  HeadDeadlineReader head_reader(
      socket, head_deadline(HeadDeadlineReader::Clock::now(), limits.request_head_timeout_seconds),
      std::chrono::seconds(kReadTimeoutSeconds));
  ServedRequest served;
  if (peer) served.client = peer->to_text();
  // A body the whole budget cannot hold would never be admitted, so it is too large.
  Result<RequestHead, RequestReadError> head = read_request_head(
      head_reader, std::min(request_body_limit(state.limits()), budget.capacity()));
  if (!head) return refused_unread(head.error(), std::move(served));
  std::optional<RouteMatch> match;
  served = served_from_head(head->request, match, peer, trusted_header);
  const std::optional<BodyBudget::Lease> lease = budget.try_reserve(head->body_length);
  if (!lease) {
    served.busy = BusyCause::BufferedBody;
    return {request_limit_busy_response(), true, std::move(served)};
  }
  // The head's deadline bounded the reads so far; only body bytes still to come need one.
  if (head->early_body.size() < head->body_length) set_read_timeout(socket, kReadTimeoutSeconds);
  SocketReader reader(socket);
  Result<HttpRequest, RequestReadError> request =
      read_request_body(reader, std::move(head).value());
  if (!request) return refused_unread(request.error(), std::move(served));
  served.request_body_bytes = request->body.size();
  // The address the accounting took from the head is the one handlers see.
  put_client_address(*request, served.client);
  return {dispatch(state, std::move(*request), match), false, std::move(served)};
}

}  // namespace

void serve_connection(UniqueFd socket, SyncState& state,
                      const std::optional<std::string>& trusted_header,
                      const ConnectionLimits& limits, BodyBudget& budget,
                      RequestAccounting& accounting) {
  const auto started = std::chrono::steady_clock::now();
  const std::optional<ClientIp> peer = peer_address(socket.get());
  set_write_timeout(socket.get(), kWriteTimeoutSeconds);
  Answer answer = answer_request(socket.get(), state, peer, trusted_header, limits, budget);
  const HttpResponse& response = answer.response;
  ServedRequest& served = answer.served;
  served.status = response.status;
  const std::string head = serialize_head(response);
  const Result<Unit, int> written =
      response.file_body
          ? write_all_with_file(socket.get(), head, response.file_body->file->get(),
                                response.file_body->length, &served.response_body_bytes)
          : write_all(socket.get(), head, response.body, &served.response_body_bytes);
  served.elapsed_ms = milliseconds_since(started);
  accounting.record(served);
  if (!written) {
    std::fprintf(stderr, "could not write HTTP response: %s\n",
                 system_error_text(written.error()).c_str());
    return;
  }
  if (answer.request_unread) linger_before_close(socket.get());
}

}  // namespace feruna
