#pragma once
// The OAuth callbacks of the device login flows: they finish the login at the instance,
// check the account, and leave a completed login for the device's poll.

#include "http/http_request.h"
#include "http/router.h"
#include "sync/sync_state.h"

namespace feruna {

// Both callbacks take only logins bound through the registration or device form, in the
// browser that calls them (take_callback_login). Every answer is counted in login_outcomes().

// GET /auth/fedi/callback. After take_callback_login: 403 "sync privacy notice must be
// accepted before login can complete" without acceptance values (before the instance is
// contacted); finish (oauth_error_response); 403 "authenticated Fediverse account does not
// match the account entered for sync login"; 403 identity_block_reason; then the privacy
// acceptance and the completed login (auth_error_response); 200 "Login Complete" page.
HandlerAnswer registration_callback(SyncState& state, HttpRequest request,
                                    const RouteParams& params);

// GET /auth/fedi/authorize/callback. After take_callback_login: finish; 403 "authenticated
// Fediverse account does not match the account entered for device authorization"; 403 when
// no account exists for the identity; the completed login; 200 "Device Authorized" page.
HandlerAnswer device_authorization_callback(SyncState& state, HttpRequest request,
                                            const RouteParams& params);

}  // namespace feruna
