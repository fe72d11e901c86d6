/*
 * Answers a device's start-of-login API call. It creates a pending login and returns the login's
 * token together with the browser URL that carries it.
 */
#include "web/device_login_start.h"

#include "api/sync_error_responses.h"
#include "http/json_text.h"
#include "sync/account_service.h"
#include "web/browser_urls.h"
#include "web/login_variant.h"
#include "web/registration_gate.h"

namespace feruna {

namespace {

HttpResponse browser_start(SyncState& state, const LoginVariant& variant) {
  // Only registration consults the gate; device authorisation starts even while registration is
  // closed.
  if (variant.registration) {
    if (auto reason = registration_block_reason(state.privacy())) {
      return text_response(ResponseStatus::Forbidden, *reason);
    }
  }
  auto login = create_pending_login(state);
  if (!login) return auth_error_response(login.error());
  const std::string url =
      std::string(variant.browser_path) + percent_encode_unreserved(login->login_token);
  return json_response(ResponseStatus::Created,
                       "{\"login_token\":\"" + json_escape(login->login_token) +
                           "\",\"authorization_url\":\"" + json_escape(url) +
                           "\",\"registration_url\":" + json_optional_string(url) + "}");
}

}  // namespace

HandlerAnswer registration_browser_start(SyncState& state, HttpRequest, const RouteParams&) {
  return browser_start(state, kRegistrationLogin);
}

HandlerAnswer device_browser_start(SyncState& state, HttpRequest, const RouteParams&) {
  return browser_start(state, kDeviceAuthorizationLogin);
}

}  // namespace feruna
