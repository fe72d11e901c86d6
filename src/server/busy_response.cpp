#include "server/busy_response.h"

namespace feruna {

HttpResponse request_limit_busy_response() {
  HttpResponse response = text_response(
      ResponseStatus::ServiceUnavailable,
      "sync web server is temporarily busy; too many requests are already in progress");
  response.set_header("retry-after", "15");
  return response;
}

}  // namespace feruna
