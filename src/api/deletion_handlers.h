#pragma once
// The endpoints that remove stored state for an installation: deck deletion, logout and
// logout of every token of the account. None reads a request body; each makes exactly one
// changing store call.

#include "http/http_request.h"
#include "http/http_response.h"
#include "http/router.h"
#include "sync/sync_state.h"

namespace feruna {

// DELETE /api/v1/decks/{uuid}: 400 "invalid deck UUID: {reason}", then authenticate, then
// 200 {"status":"deleted"} or the answer of delete_error_response.
HandlerAnswer delete_deck_endpoint(SyncState& state, HttpRequest request,
                                   const RouteParams& params);

// POST /api/v1/auth/logout: revokes the request's own token without authenticating first.
// 200 {"status":"logged-out"}; 401 "sync authentication token is required" without a
// token; 401 "sync authentication token is not valid" when no session had it; the answers
// of bearer_token and auth_error_response.
HandlerAnswer logout(SyncState& state, HttpRequest request, const RouteParams& params);

// POST /api/v1/auth/logout-all: authenticate, then revoke every session of the owner,
// the calling one included. 200 {"status":"all-tokens-invalidated","revoked":N}.
HandlerAnswer logout_all(SyncState& state, HttpRequest request, const RouteParams& params);

}  // namespace feruna
