#include "web/login_poll.h"

#include "api/device_name_header.h"
#include "api/sync_error_responses.h"
#include "http/json_text.h"
#include "sync/account_service.h"

namespace feruna {

HttpResponse login_poll(SyncState& state, HttpRequest request, const RouteParams&) {
  auto login_token = request.required_header("x-feruna-login-token");
  if (!login_token) return std::move(login_token).error();
  auto identity = take_completed_login(state, *login_token);
  if (!identity) return auth_error_response(identity.error());
  if (!identity->has_value()) {
    return json_response(ResponseStatus::Accepted, "{\"status\":\"pending\"}");
  }
  auto session = create_session(state, **identity, device_name_header(request));
  if (!session) return auth_error_response(session.error());
  return json_response(ResponseStatus::Created,
                       "{\"owner_identity\":\"" + json_escape(session->owner_identity) +
                           "\",\"access_token\":\"" + json_escape(session->bearer_token) +
                           "\",\"token_type\":\"Bearer\"}");
}

}  // namespace feruna
