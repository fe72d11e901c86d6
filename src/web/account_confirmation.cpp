/*
 * Runs the OAuth round trip that confirms a named account for browser flows. read_entered_account
 * requires a full account from the form. start_account_confirmation registers with the instance,
 * records a pending login tied to a fresh browser nonce, and redirects. At the callback,
 * finish_account_confirmation consumes that login and accepts the instance's answer only when it
 * equals the account named at the start.
 */
#include "web/account_confirmation.h"

#include "api/sync_error_responses.h"
#include "base/result.h"
#include "base/unicode_text.h"
#include "sync/account_service.h"
#include "sync/model/sync_service_error.h"
#include "web/browser_nonce.h"
#include "web/browser_urls.h"
#include "web/oauth_error_response.h"

namespace feruna {

Result<InstanceAddress, HttpResponse> read_entered_account(FormFields& form,
                                                           const ConfirmationTexts& texts,
                                                           ErrorPage error_page) {
  const std::string_view account = trim_unicode(form["fedi_account"]);
  if (account.empty()) {
    return make_err(error_page(ResponseStatus::BadRequest, "Fediverse account is required"));
  }
  FERUNA_TRY(auto address, parse_entered_instance(account));
  // An address that names only an instance has no expected owner, and without one the callback
  // would have nothing to compare against.
  if (!address.expected_owner_identity) {
    return make_err(error_page(ResponseStatus::BadRequest, texts.partial_account));
  }
  return address;
}

HandlerAnswer start_account_confirmation(SyncState& state, const HttpRequest& request,
                                         const InstanceAddress& address,
                                         std::string_view callback_path,
                                         std::string_view cookie_prefix, ErrorPage error_page) {
  FERUNA_TRY(const auto started,
             start_oauth_login(state, request, address, callback_path, error_page));
  // The nonce is made before the pending login so that its digest can go into the binding, while
  // the nonce itself is handed to redirect_setting_nonce for the browser's cookie.
  auto nonce = new_browser_nonce();
  if (!nonce) return auth_error_response(SyncServiceError::auth(nonce.error()));
  const PendingLoginBinding binding{started.start.instance_url,      started.start.client_id,
                                    started.start.client_secret,     started.callback_url,
                                    address.expected_owner_identity, nonce->digest};
  FERUNA_TRY_MAP(const auto login, start_pending_login(state, binding), auth_error_response);
  // The login token travels as the OAuth state parameter, which is how the callback finds the
  // pending login again.
  return redirect_setting_nonce(request,
                                with_state(started.start.authorization_url, login.login_token),
                                *nonce, cookie_prefix);
}

Result<std::string, HttpResponse> finish_account_confirmation(
    SyncState& state, const HttpRequest& request, const RouteParams& params,
    const ConfirmationTexts& texts, std::string_view callback_path, ErrorPage error_page) {
  // Only this flow's callback path is accepted when the login is taken here.
  const std::string_view paths[] = {callback_path};
  FERUNA_TRY(auto taken,
             take_callback_login(state, request, params, texts.callback, paths, error_page));
  FERUNA_TRY_MAP(auto identity, state.oauth_provider()->finish(taken.login, taken.code),
                 oauth_error_response);
  const auto& expected = taken.login.expected_owner_identity;
  if (!expected) return make_err(error_page(ResponseStatus::BadRequest, texts.target_missing));
  // Compared as exact strings, so any difference in the owner identity, letter case included, is
  // refused with 403.
  if (*expected != identity) return make_err(error_page(ResponseStatus::Forbidden, texts.mismatch));
  return identity;
}

}  // namespace feruna
