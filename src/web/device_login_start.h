#pragma once
// The API calls with which a device starts a login: no authentication, body ignored.

#include "http/http_request.h"
#include "http/router.h"
#include "sync/sync_state.h"

namespace feruna {

// POST /api/v1/auth/fedi/browser-start: 403 text with the registration gate's reason when
// registration is closed; otherwise a new pending login and 201
// {"login_token":..,"authorization_url":..,"registration_url":..} with both URLs the
// relative registration page URL. Store errors as auth_error_response.
HandlerAnswer registration_browser_start(SyncState& state, HttpRequest request,
                                         const RouteParams& params);

// POST /api/v1/auth/fedi/device-browser-start: as above without the gate, with the device
// authorisation page URL.
HandlerAnswer device_browser_start(SyncState& state, HttpRequest request,
                                   const RouteParams& params);

}  // namespace feruna
