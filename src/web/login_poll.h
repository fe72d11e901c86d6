#pragma once
// The device's poll for the bearer token of a finished login.

#include "http/http_request.h"
#include "http/router.h"
#include "sync/sync_state.h"

namespace feruna {

// POST /api/v1/auth/fedi/poll with "x-feruna-login-token" (400 "missing
// x-feruna-login-token header" when absent or blank). 202 {"status":"pending"} while no
// completed login exists for the token (also for tokens never issued or already collected);
// otherwise the completed login is consumed, a session made with the request's device name
// (device_name_header), and 201
// {"owner_identity":..,"access_token":..,"token_type":"Bearer"} with a new bearer token.
// Store failures as auth_error_response.
HandlerAnswer login_poll(SyncState& state, HttpRequest request, const RouteParams& params);

}  // namespace feruna
