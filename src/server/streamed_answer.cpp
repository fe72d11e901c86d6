/*
 * Wraps the socket in a BodyStream that sends the head on start and adds each slice's bytes to the
 * ServedRequest, runs the response's producer against it, and then checks that the stream was
 * started and filled to exactly its declared length. A body that fails or falls short after the
 * head resets the connection. One that fails before the head is replaced by the producer's own
 * failure response, whose status and log line are recorded before it is written in full.
 */
#include "server/streamed_answer.h"

#include <sys/socket.h>

#include "api/upload_log.h"
#include "base/system_error_text.h"
#include "server/failure_log_line.h"
#include "server/socket_io.h"

namespace feruna {
namespace {

// Turns write_all's numeric failure into the one message every send path in this file returns.
Result<Unit, std::string> written(Result<Unit, int> done) {
  if (done) return Unit{};
  return make_err("could not write HTTP response: " + system_error_text(done.error()));
}

class SocketBodyStream final : public BodyStream {
 public:
  SocketBodyStream(int socket, const HttpResponse& response, ServedRequest& served)
      : socket_(socket), response_(response), served_(served) {}

  Result<Unit, std::string> start(uint64_t length) override {
    if (started_) return make_err(std::string("streamed body started twice"));
    started_ = true;
    length_ = length;
    return written(write_all(socket_, serialize_head(response_, length)));
  }

  Result<Unit, std::string> write(std::string_view bytes) override {
    // The !started_ test comes first, so the subtraction only runs once a length is set. Example:
    // with a length of 10 and 7 bytes already counted, 3 remain, so a 4-byte slice is refused
    // before anything is written.
    if (!started_ || bytes.size() > length_ - served_.response_body_bytes) {
      return make_err(std::string("streamed body ran past its length"));
    }
    uint64_t sent = 0;
    // The head is empty here, so only the body slice goes out. `sent` is added to the count
    // whether or not the write succeeded.
    const Result<Unit, int> done = write_all(socket_, {}, bytes, &sent);
    served_.response_body_bytes += sent;
    return written(done);
  }

  bool started() const { return started_; }
  // True only when exactly the declared length went out. A zero-length body counts as whole as
  // soon as it is started.
  bool whole() const { return started_ && served_.response_body_bytes == length_; }

 private:
  int socket_;
  const HttpResponse& response_;
  ServedRequest& served_;
  bool started_ = false;
  uint64_t length_ = 0;
};

// A reset rather than an orderly end: a client reading to the end of the stream cannot
// take what it got for the whole body.
void reset_connection(int socket) {
  // l_onoff 1 with l_linger 0 makes the later close send a reset and discard any unsent data.
  const linger reset{1, 0};
  ::setsockopt(socket, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
}

}  // namespace

Result<Unit, std::string> send_streamed_answer(int socket, const HttpResponse& response,
                                               ServedRequest& served) {
  SocketBodyStream stream(socket, response, served);
  Result<Unit, std::string> produced = response.streamed_body->produce(stream);
  // A producer that reports success but never started, or stopped early, is turned into an error
  // here.
  if (produced && !stream.whole()) {
    produced = make_err(std::string(stream.started() ? "streamed body ended short of its length"
                                                     : "streamed body never started"));
  }
  if (produced) return Unit{};
  // Once the head is out, no other answer can follow it, so the connection is reset and the error
  // goes back to the caller.
  if (stream.started()) {
    reset_connection(socket);
    return produced;
  }
  // Nothing has been sent yet, so the producer's failure response can still go out as a complete
  // answer.
  const HttpResponse failed = response.streamed_body->failed(produced.error());
  served.status = failed.status;
  if (const std::optional<std::string> failure = failure_log_line(served, failed)) {
    write_log_line(*failure);
  }
  return written(
      write_all(socket, serialize_head(failed), failed.body, &served.response_body_bytes));
}

}  // namespace feruna
