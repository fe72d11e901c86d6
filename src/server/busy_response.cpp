/*
 * Builds 503 text responses that share the same busy prefix and a fifteen-second retry-after
 * header. Each public function differs only in the reason appended to that prefix.
 */
#include "server/busy_response.h"

#include <string>
#include <string_view>

namespace feruna {

namespace {

HttpResponse busy(std::string_view reason) {
  HttpResponse response =
      text_response(ResponseStatus::ServiceUnavailable,
                    "sync web server is temporarily busy; " + std::string(reason));
  response.set_header("retry-after", "15");
  return response;
}

}  // namespace

HttpResponse request_limit_busy_response() {
  return busy("too many requests are already in progress");
}

HttpResponse body_budget_busy_response() {
  return busy("other uploads are using the buffered request body budget");
}

}  // namespace feruna
