/*
 * Handles the OAuth callbacks of the registration and device authorisation flows. Each callback
 * takes the pending login bound to this browser through take_callback_login and has the instance
 * finish the OAuth exchange. It then checks the vouched identity against the one entered, applies
 * its own flow's check, and marks the login complete for the device's poll. The inner answers
 * return early through FERUNA_TRY with an error page. The public handlers turn every answer into a
 * response and count it by flow.
 */
#include "web/device_login_callbacks.h"

#include "api/sync_error_responses.h"
#include "sync/account_service.h"
#include "web/error_pages.h"
#include "web/html_page.h"
#include "web/login_outcomes.h"
#include "web/login_variant.h"
#include "web/oauth_callback_input.h"
#include "web/oauth_error_response.h"
#include "web/registration_gate.h"

namespace feruna {

namespace {

// Texts for a missing state and for an unknown or already used token, shared by both callbacks.
constexpr CallbackTexts kLoginCallbackTexts{
    "sync login state is missing", "sync login token was not found or has already been used"};
// Registration and device logins share their callbacks' checks; deletion logins never pass.
constexpr std::string_view kLoginCallbackPaths[] = {kRegistrationLogin.callback_path,
                                                    kDeviceAuthorizationLogin.callback_path};

HttpResponse forbidden_page(std::string_view message) {
  return registration_error_page(ResponseStatus::Forbidden, message);
}

// A login missing any of the four acceptance values is refused by the registration callback.
bool has_acceptance(const PendingLogin& login) {
  return login.accepted_notice_version && login.accepted_notice_hash &&
         login.accepted_lawful_basis && login.accepted_at_unix_seconds;
}

// The identity the instance vouches for, when it is the one the user entered (if any).
Result<std::string, HttpResponse> finish_at_instance(SyncState& state, const CallbackLogin& taken,
                                                     std::string_view mismatch) {
  // An error from the instance is answered with oauth_error_response.
  auto identity = state.oauth_provider()->finish(taken.login, taken.code);
  if (!identity) return make_err(oauth_error_response(identity.error()));
  const auto& expected = taken.login.expected_owner_identity;
  // A login started without an entered account has no expected identity, so whatever identity the
  // instance returns is accepted.
  if (expected && *expected != *identity) return make_err(forbidden_page(mismatch));
  return std::move(identity).value();
}

HandlerAnswer complete(SyncState& state, const CallbackLogin& taken, const std::string& identity,
                       std::string_view title, std::string_view text) {
  // A store error here answers with auth_error_response, so the success page is built only after
  // the login is marked complete.
  FERUNA_RETURN_IF_ERROR_MAP(complete_login(state, taken.login.login_token, identity),
                             auth_error_response);
  return html_response(ResponseStatus::Ok,
                       html_page(PageLayout::Compact, title, "<p>" + std::string(text) + "</p>"));
}

HandlerAnswer registration_answer(SyncState& state, const HttpRequest& request,
                                  const RouteParams& params) {
  FERUNA_TRY(const CallbackLogin taken,
             take_callback_login(state, request, params, kLoginCallbackTexts, kLoginCallbackPaths,
                                 registration_error_page));
  // Checked before finish_at_instance, so a login without acceptance never reaches the instance.
  if (!has_acceptance(taken.login)) {
    return forbidden_page("sync privacy notice must be accepted before login can complete");
  }
  FERUNA_TRY(const std::string identity,
             finish_at_instance(state, taken,
                                "authenticated Fediverse account does not match the account "
                                "entered for sync login"));
  // A blocked identity stops here, before any acceptance is recorded.
  if (auto reason = identity_block_reason(state.privacy(), identity)) {
    return forbidden_page(*reason);
  }
  // The acceptance is stored under the vouched identity first, so complete runs only after it was
  // recorded.
  FERUNA_RETURN_IF_ERROR_MAP(record_privacy_acceptance(state, identity, taken.login),
                             auth_error_response);
  return complete(state, taken, identity, "Feruna Sync Login Complete",
                  "You can now return to Feruna to finish login.");
}

HandlerAnswer device_authorization_answer(SyncState& state, const HttpRequest& request,
                                          const RouteParams& params) {
  FERUNA_TRY(const CallbackLogin taken,
             take_callback_login(state, request, params, kLoginCallbackTexts, kLoginCallbackPaths,
                                 registration_error_page));
  FERUNA_TRY(const std::string identity,
             finish_at_instance(state, taken,
                                "authenticated Fediverse account does not match the account "
                                "entered for device authorization"));
  // Unlike registration, no acceptance is recorded here; the identity must already have an
  // account.
  FERUNA_TRY_MAP(const bool exists, account_exists(state, identity), auth_error_response);
  if (!exists) {
    return forbidden_page(
        "no Feruna sync account exists for the authenticated Fediverse account; register a sync "
        "account before authorizing another device");
  }
  return complete(state, taken, identity, "Feruna Sync Device Authorized",
                  "You can now return to Feruna to finish login on this device.");
}

}  // namespace

HandlerAnswer registration_callback(SyncState& state, HttpRequest request,
                                    const RouteParams& params) {
  // response_of turns the answer into a response, and counted_login_answer counts it under the
  // registration flow, errors included.
  return counted_login_answer(BrowserFlow::Registration,
                              response_of(registration_answer(state, request, params)));
}

HandlerAnswer device_authorization_callback(SyncState& state, HttpRequest request,
                                            const RouteParams& params) {
  return counted_login_answer(BrowserFlow::DeviceAuthorization,
                              response_of(device_authorization_answer(state, request, params)));
}

}  // namespace feruna
