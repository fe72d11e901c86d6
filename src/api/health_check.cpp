/*
 * Answers the health route from the store's state. The stopping flag is checked before the store's
 * own cheap check, and the answer is 200 only when both pass; both failures share the 503 JSON
 * shape that unavailable builds.
 */
#include "api/health_check.h"

#include <optional>
#include <string>

#include "http/json_text.h"

namespace feruna {

namespace {

HttpResponse unavailable(const std::string& storage, const std::string& problem) {
  return json_response(ResponseStatus::ServiceUnavailable,
                       "{\"status\":\"unavailable\",\"storage\":\"" + storage +
                           "\",\"problem\":\"" + json_escape(problem) + "\"}");
}

}  // namespace

HandlerAnswer health_check(SyncState& state, HttpRequest, const RouteParams&) {
  const std::string storage(state.store_name());
  if (state.stopping()) return unavailable(storage, "server is stopping");
  // Only a store problem copies its log reason into the answer; the stopping case carries none.
  if (const std::optional<SyncServiceError> problem = state.health_problem()) {
    HttpResponse response = unavailable(storage, problem->message());
    response.log_reason = problem->log_reason();
    return response;
  }
  return json_response(ResponseStatus::Ok, "{\"status\":\"ok\",\"storage\":\"" + storage + "\"}");
}

}  // namespace feruna
