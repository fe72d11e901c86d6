#pragma once
// How a failed exchange with a Fediverse instance is answered to the browser.

#include "http/http_response.h"
#include "sync_oauth/oauth_error.h"

namespace feruna {

// Text response with the error's display text: 400 for InvalidInstanceUrl and InvalidField
// (the user's input was refused), 502 for every failure of the instance itself.
HttpResponse oauth_error_response(const OAuthError& error);

}  // namespace feruna
