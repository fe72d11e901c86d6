#include "api/health_check.h"

#include <optional>
#include <string>

#include "http/json_text.h"

namespace feruna {

HttpResponse health_check(SyncState& state, HttpRequest, const RouteParams&) {
  const std::string storage(state.store_name());
  std::optional<std::string> problem;
  if (state.stopping()) {
    problem = "server is stopping";
  } else {
    problem = state.health_problem();
  }
  if (problem) {
    return json_response(ResponseStatus::ServiceUnavailable,
                         "{\"status\":\"unavailable\",\"storage\":\"" + storage +
                             "\",\"problem\":\"" + json_escape(*problem) + "\"}");
  }
  return json_response(ResponseStatus::Ok, "{\"status\":\"ok\",\"storage\":\"" + storage + "\"}");
}

}  // namespace feruna
