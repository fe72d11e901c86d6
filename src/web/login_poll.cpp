/*
 * Answers a device's poll for a finished login. The token header names the login, a completed
 * login is consumed and turned into a session, and the session's owner and bearer token go back as
 * JSON.
 */
#include "web/login_poll.h"

#include "api/device_name_header.h"
#include "api/sync_error_responses.h"
#include "http/json_text.h"
#include "sync/account_service.h"

namespace feruna {

HandlerAnswer login_poll(SyncState& state, HttpRequest request, const RouteParams&) {
  FERUNA_TRY(const std::string login_token, request.required_header("x-feruna-login-token"));
  FERUNA_TRY_MAP(const auto identity, take_completed_login(state, login_token),
                 auth_error_response);
  // Having no completed login yet is not an error; the device keeps polling while it gets 202.
  if (!identity) return json_response(ResponseStatus::Accepted, "{\"status\":\"pending\"}");
  FERUNA_TRY_MAP(const auto session, create_session(state, *identity, device_name_header(request)),
                 auth_error_response);
  // Both values are JSON-escaped because they are spliced into hand-built JSON text.
  return json_response(ResponseStatus::Created,
                       "{\"owner_identity\":\"" + json_escape(session.owner_identity) +
                           "\",\"access_token\":\"" + json_escape(session.bearer_token) +
                           "\",\"token_type\":\"Bearer\"}");
}

}  // namespace feruna
