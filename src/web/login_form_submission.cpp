/*
 * Handles the two login form posts, which share submit_login_form and differ only in the
 * LoginVariant passed. Control runs from read_submission (origin check, registration gate, form
 * fields) to parsing the instance, starting the OAuth login, making a browser nonce and binding
 * all of it to the pending login named by the token. Any failing step returns its answer at once.
 * Success is a redirect to the instance's authorisation URL that also sets the nonce cookie.
 */
#include "web/login_form_submission.h"

#include <optional>

#include "api/sync_error_responses.h"
#include "base/result.h"
#include "base/unicode_text.h"
#include "http/form_body.h"
#include "sync/account_service.h"
#include "sync/model/sync_service_error.h"
#include "web/browser_nonce.h"
#include "web/browser_urls.h"
#include "web/error_pages.h"
#include "web/form_origin.h"
#include "web/instance_authorization.h"
#include "web/login_variant.h"
#include "web/notice_hash.h"
#include "web/registration_gate.h"

namespace feruna {

namespace {

// The checked form fields, carried from read_submission to the binding step. acceptance is set
// only for registration.
struct SubmittedLogin {
  std::string login_token;
  std::optional<NoticeAcceptance> acceptance;  // registration only
  std::string instance_text;
};

HttpResponse bad_request_page(std::string_view message) {
  return registration_error_page(ResponseStatus::BadRequest, message);
}

// An absent version or basis is stored as the domestic default text. The hash is taken over the
// config itself, where an absent version counts as empty.
NoticeAcceptance current_acceptance(const PrivacyNoticeConfig& config) {
  return NoticeAcceptance{config.privacy_notice_version.value_or("domestic"), notice_hash(config),
                          config.lawful_basis.value_or("domestic/personal deployment")};
}

// Checks the gate and the form fields, in the order in which they are reported.
Result<SubmittedLogin, HttpResponse> read_submission(SyncState& state, const HttpRequest& request,
                                                     const LoginVariant& variant) {
  // The origin check runs first, so a cross-site post gets its 403 whatever the gate or the form
  // would say.
  FERUNA_RETURN_IF_ERROR(require_same_site_post(request, registration_error_page));
  if (variant.registration) {
    if (auto reason = registration_block_reason(state.privacy())) {
      return make_err(registration_error_page(ResponseStatus::Forbidden, *reason));
    }
  }
  FERUNA_TRY_MAP(auto form, read_form_body(request), bad_request_page);
  SubmittedLogin submitted;
  submitted.login_token = (form)["login_token"];
  if (submitted.login_token.empty())
    return make_err(bad_request_page("sync login token is missing"));
  if (variant.registration) {
    // Only the exact value "yes" counts as acceptance.
    if ((form)["privacy_acceptance"] != "yes") {
      return make_err(bad_request_page("privacy notice acceptance is required before login"));
    }
    submitted.acceptance = current_acceptance(state.privacy());
  }
  // Trimmed here so that a field of only spaces counts as missing.
  submitted.instance_text = std::string(trim_unicode((form)["fedi_instance"]));
  if (submitted.instance_text.empty()) return make_err(bad_request_page(variant.missing_instance));
  return submitted;
}

HandlerAnswer submit_login_form(SyncState& state, const HttpRequest& request,
                                const LoginVariant& variant) {
  FERUNA_TRY(const SubmittedLogin submitted, read_submission(state, request, variant));
  FERUNA_TRY(const InstanceAddress address, parse_entered_instance(submitted.instance_text));
  FERUNA_TRY(const auto started, start_oauth_login(state, request, address, variant.callback_path,
                                                   registration_error_page));
  // Made only after every earlier check has passed, so a refused submission sets no cookie. Only
  // the digest is stored with the login.
  auto nonce = new_browser_nonce();
  if (!nonce) return auth_error_response(SyncServiceError::auth(nonce.error()));
  const PendingLoginBinding binding{started.start.instance_url,      started.start.client_id,
                                    started.start.client_secret,     started.callback_url,
                                    address.expected_owner_identity, nonce->digest};
  // Registration also stores the acceptance, while device authorisation only binds. An empty
  // result means the token is unknown or expired; an error result is a store failure.
  FERUNA_TRY_MAP(const auto updated,
                 (submitted.acceptance ? update_pending_login(state, submitted.login_token, binding,
                                                              *submitted.acceptance)
                                       : bind_pending_login(state, submitted.login_token, binding)),
                 auth_error_response);
  if (!updated) return bad_request_page("sync login token was not found or expired");
  // The login token becomes the OAuth state, which take_callback_login later reads back as "state"
  // to find this pending login.
  return redirect_setting_nonce(
      request, with_state(started.start.authorization_url, updated->login_token), *nonce);
}

}  // namespace

// Both routes ignore their params. The variant alone decides the gate, the acceptance, the
// callback path and the missing-instance text.
HandlerAnswer registration_form_submission(SyncState& state, HttpRequest request,
                                           const RouteParams&) {
  return submit_login_form(state, request, kRegistrationLogin);
}

HandlerAnswer device_authorization_form_submission(SyncState& state, HttpRequest request,
                                                   const RouteParams&) {
  return submit_login_form(state, request, kDeviceAuthorizationLogin);
}

}  // namespace feruna
