#pragma once
// The submissions of the device login forms: from the entered instance to the 303 that
// sends the browser to the instance's authorisation page with the login token as state.

#include "http/http_request.h"
#include "http/router.h"
#include "sync/sync_state.h"

namespace feruna {

// POST /auth/fedi/register. Page answers (registration error page): 403 "sync form was
// submitted from another site" (require_same_site_post), 403 gate reason; 400
// form decoding error, "sync login token is missing", "privacy notice acceptance is
// required before login", "enter the Fediverse instance or account for registration",
// the callback host error, "sync login token was not found or expired". Instance failures
// as oauth_error_response, store failures and rate limits as auth_error_response. On
// success the pending login carries the instance's application, the callback URL, the
// entered account (if any), the acceptance of the current notice and the digest of a new
// browser nonce, whose cookie the 303 sets.
HandlerAnswer registration_form_submission(SyncState& state, HttpRequest request,
                                           const RouteParams& params);

// POST /auth/fedi/authorize: as above without gate and acceptance; the missing-instance
// message is "enter the Fediverse instance or account for the existing sync account".
HandlerAnswer device_authorization_form_submission(SyncState& state, HttpRequest request,
                                                   const RouteParams& params);

}  // namespace feruna
