#include "server/connection.h"

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "api/request_body_limit.h"
#include "api/upload_log.h"
#include "base/system_error_text.h"
#include "http/request_reader.h"
#include "server/busy_response.h"
#include "server/client_address.h"
#include "server/deadline_reader.h"
#include "server/failure_log_line.h"
#include "server/lingering_close.h"
#include "server/route_table.h"
#include "server/socket_io.h"
#include "server/streamed_answer.h"

namespace feruna {

namespace {

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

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
                               const ClientAddressTrust& trust) {
  match = match_route(route_table(), head.method, head.target);
  ServedRequest served;
  served.head_read = true;
  served.method = head.method;
  served.route = match ? match->route : nullptr;
  served.client = client_address(peer, head, trust);
  return served;
}

// An answer given before the body was read: the client may still be sending it.
Answer answered_from_head(HttpResponse response, const RequestHead& head, ServedRequest served) {
  const bool unread = head.early_body.size() < head.body_length;
  return {std::move(response), unread, std::move(served)};
}

// The largest body a row may be sent. A Streamed body must also fit the whole budget, or it
// would never be admitted.
uint64_t body_limit(BodyUse use, const SyncLimits& limits, uint64_t budget_capacity) {
  const uint64_t limit = request_body_limit(limits);
  switch (use) {
    case BodyUse::Ignored:
      return limit;
    case BodyUse::Small:
      return std::min(limit, kMaxSmallBodyBytes);
    case BodyUse::Streamed:
      return std::min(limit, budget_capacity);
  }
  return limit;
}

// RFC 9110 10.1.1: a client that sent "Expect: 100-continue" may wait for this before it
// sends its body; it is owed only while body bytes are still to come.
bool expects_continue(const RequestHead& head) {
  const std::optional<std::string> expect = head.request.header("expect");
  return expect && ascii_lower(*expect) == "100-continue" &&
         head.early_body.size() < head.body_length;
}

// Reads the body as the row wants it: dropped, into the request, or into the row's sink.
Result<HttpRequest, RequestReadError> read_body_for(DeadlineReader& reader, RequestHead head,
                                                    const std::optional<RouteMatch>& match) {
  const BodyUse use = match ? match->route->body : BodyUse::Ignored;
  if (use == BodyUse::Ignored) return skip_request_body(reader, std::move(head));
  if (use == BodyUse::Streamed && match->params.body_sink) {
    return stream_request_body(reader, std::move(head), *match->params.body_sink);
  }
  return read_request_body(reader, std::move(head));
}

// For a request whose head check passed: reserves an upload's declared length, invites the
// body, reads it (or, for a row that ignores it, reads and drops it) within the body
// deadline, and routes. The reservation lasts until the handler is done.
Answer answer_with_body(int socket, SyncState& state, RequestHead head,
                        const std::optional<RouteMatch>& match, const ConnectionLimits& limits,
                        BodyBudget& budget, ServedRequest served) {
  const BodyUse use = match ? match->route->body : BodyUse::Ignored;
  const std::optional<BodyBudget::Lease> lease =
      budget.try_reserve(use == BodyUse::Streamed ? head.body_length : 0);
  if (!lease) {
    served.busy = BusyCause::BufferedBody;
    return answered_from_head(body_budget_busy_response(), head, std::move(served));
  }
  // A failed write shows up as a failed read of the body.
  if (expects_continue(head)) (void)write_all(socket, kContinue);
  DeadlineReader reader(
      socket, deadline_after(DeadlineReader::Clock::now(), limits.request_body_timeout_seconds),
      std::chrono::seconds(kReadTimeoutSeconds));
  const uint64_t length = head.body_length;
  Result<HttpRequest, RequestReadError> request = read_body_for(reader, std::move(head), match);
  if (!request) return refused_unread(request.error(), std::move(served));
  served.request_body_bytes = length;
  return {dispatch(state, std::move(*request), match), false, std::move(served)};
}

// Reads the head, matches its route and runs the row's head check, all before any body byte
// is read. A client waiting to send its body to a row that ignores it is answered at once.
Answer answer_request(int socket, SyncState& state, const std::optional<ClientIp>& peer,
                      const ClientAddressTrust& trust, const ConnectionLimits& limits,
                      BodyBudget& budget) {
  DeadlineReader head_reader(
      socket, deadline_after(DeadlineReader::Clock::now(), limits.request_head_timeout_seconds),
      std::chrono::seconds(kReadTimeoutSeconds));
  ServedRequest served;
  if (peer) served.client = peer->to_text();
  Result<ReceivedHead, RequestReadError> received = receive_request_head(head_reader);
  if (!received) return refused_unread(received.error(), std::move(served));
  std::optional<RouteMatch> match;
  served = served_from_head(received->request, match, peer, trust);
  // The address the accounting took from the head is the one handlers see.
  put_client_address(received->request, served.client);
  const BodyUse use = match ? match->route->body : BodyUse::Ignored;
  Result<RequestHead, RequestReadError> head = admit_request_head(
      std::move(received).value(), body_limit(use, state.limits(), budget.capacity()));
  if (!head) return refused_unread(head.error(), std::move(served));
  std::optional<HttpResponse> early;
  if (match) early = check_head(state, head->request, head->body_length, *match);
  if (!early && use == BodyUse::Ignored && expects_continue(*head)) {
    early = dispatch(state, std::move(head->request), match);
  }
  if (early) return answered_from_head(std::move(*early), *head, std::move(served));
  return answer_with_body(socket, state, std::move(head).value(), match, limits, budget,
                          std::move(served));
}

// Writes the answer's head and body.
Result<Unit, std::string> send_answer(int socket, const HttpResponse& response,
                                      ServedRequest& served) {
  if (response.streamed_body) return send_streamed_answer(socket, response, served);
  // Before the answer, so that the line is there once the client has it.
  if (const std::optional<std::string> failure = failure_log_line(served, response)) {
    write_log_line(*failure);
  }
  const std::string head = serialize_head(response);
  const Result<Unit, int> written =
      response.file_body
          ? write_all_with_file(socket, head, response.file_body->file->get(),
                                response.file_body->length, &served.response_body_bytes)
          : write_all(socket, head, response.body, &served.response_body_bytes);
  if (written) return Unit{};
  return make_err("could not write HTTP response: " + system_error_text(written.error()));
}

}  // namespace

void serve_connection(UniqueFd socket, SyncState& state, const ClientAddressTrust& trust,
                      const ConnectionLimits& limits, BodyBudget& budget,
                      RequestAccounting& accounting) {
  const auto started = std::chrono::steady_clock::now();
  const std::optional<ClientIp> peer = peer_address(socket.get());
  set_write_timeout(socket.get(), kWriteTimeoutSeconds);
  Answer answer = answer_request(socket.get(), state, peer, trust, limits, budget);
  ServedRequest& served = answer.served;
  served.status = answer.response.status;
  const Result<Unit, std::string> written = send_answer(socket.get(), answer.response, served);
  served.elapsed = microseconds_since(started);
  accounting.record(served);
  if (!written) {
    std::fprintf(stderr, "%s\n", written.error().c_str());
    return;
  }
  if (answer.request_unread) linger_before_close(socket.get());
}

}  // namespace feruna
