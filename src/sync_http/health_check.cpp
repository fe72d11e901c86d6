/*
 * Answers the health route with a fixed ok status and the store's name, never calling into the
 * store.
 */
#include "sync_http/health_check.h"

#include <string>

namespace feruna {

HttpResponse health_check(SyncState& state, HttpRequest, const RouteParams&) {
  return json_response(ResponseStatus::Ok, "{\"status\":\"ok\",\"storage\":\"" +
                                               std::string(state.store_name()) + "\"}");
}

}  // namespace feruna
