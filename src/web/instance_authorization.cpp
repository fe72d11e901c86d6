/*
 * Turns the entered instance text into an address and starts an OAuth login there, turning each
 * failure into the HTTP response the browser gets. start_oauth_login runs three steps in a fixed
 * order, and any of them can end the call: the login-start record, the callback URL, then
 * registration at the instance through the state's OAuth provider.
 */
#include "web/instance_authorization.h"

#include "api/sync_error_responses.h"
#include "base/result.h"
#include "base/unicode_text.h"
#include "http/request_urls.h"
#include "sync/account_service.h"
#include "web/oauth_error_response.h"

namespace feruna {

Result<InstanceAddress, HttpResponse> parse_entered_instance(std::string_view text) {
  FERUNA_TRY_MAP(auto address, parse_instance_or_account(trim_unicode(text)), oauth_error_response);
  return address;
}

Result<StartedOAuthLogin, HttpResponse> start_oauth_login(SyncState& state,
                                                          const HttpRequest& request,
                                                          const InstanceAddress& address,
                                                          std::string_view callback_path,
                                                          ErrorPage error_page) {
  // Recorded first, so a request refused here never builds a callback URL or reaches the instance.
  FERUNA_RETURN_IF_ERROR_MAP(
      record_login_start(state, address.instance_url, client_key_of(request)), auth_error_response);
  auto callback_url = public_callback_url(request, callback_path);
  // Built from the request before the instance is contacted, so a request whose callback URL
  // cannot be built never registers an application there.
  if (!callback_url) return make_err(error_page(ResponseStatus::BadRequest, callback_url.error()));
  auto started = state.oauth_provider()->start(address.instance_url, *callback_url);
  if (!started) return make_err(oauth_error_response(started.error()));
  // Both values are moved out, because the caller needs the callback URL again for the
  // pending-login binding.
  return StartedOAuthLogin{std::move(started).value(), std::move(callback_url).value()};
}

}  // namespace feruna
