#pragma once
// The steps every browser form shares once it knows which instance to send the user to:
// rate limit, callback URL and application registration at the instance.

#include <string>
#include <string_view>

#include "base/result.h"
#include "http/http_request.h"
#include "http/http_response.h"
#include "sync/sync_state.h"
#include "sync_oauth/instance_address.h"
#include "sync_oauth/oauth_provider.h"

namespace feruna {

// The error page of the flow that calls.
using ErrorPage = HttpResponse (*)(ResponseStatus status, std::string_view message);

// parse_instance_or_account of the trimmed field value; refusals as oauth_error_response.
Result<InstanceAddress, HttpResponse> parse_entered_instance(std::string_view text);

struct StartedOAuthLogin {
  OAuthStart start;
  std::string callback_url;
};

// record_login_start for the instance and client_key_of (refusals as auth_error_response,
// rate limits 429), public_callback_url for `callback_path` (400 error page), then the
// provider's start (failures as oauth_error_response).
Result<StartedOAuthLogin, HttpResponse> start_oauth_login(SyncState& state,
                                                          const HttpRequest& request,
                                                          const InstanceAddress& address,
                                                          std::string_view callback_path,
                                                          ErrorPage error_page);

}  // namespace feruna
