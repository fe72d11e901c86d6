#pragma once
// Sending an answer whose body is made while it is sent (HttpResponse::streamed_body): the
// head goes out when the body's maker knows its length, and a body that fails after that
// cuts the connection with a reset instead of ending as if it were whole.

#include <string>

#include "base/result.h"
#include "http/http_response.h"
#include "server/served_request.h"

namespace feruna {

// Runs the response's streamed body on `socket`. A failure before the head is answered with
// the body's own failure response (its failure log line written first, and its status put
// in `served`); one after it is returned, the connection reset. `served` counts the body
// bytes the kernel took. Errors: the body's, "could not write HTTP response: {error}",
// "streamed body ended short of its length", "streamed body ran past its length".
Result<Unit, std::string> send_streamed_answer(int socket, const HttpResponse& response,
                                               ServedRequest& served);

}  // namespace feruna
