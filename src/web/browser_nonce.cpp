/*
 * Makes the login nonce, sets it as the "feruna-sync-login" cookie on the redirect that starts a
 * flow, and reads its digest back on the callback. The cookie lasts kPendingLoginLifetimeSeconds,
 * as long as a pending login, and is sent with SameSite Lax.
 */
#include "web/browser_nonce.h"

#include "base/result.h"
#include "sync/login_rate_limits.h"
#include "sync/model/auth_token.h"
#include "web/browser_cookie.h"

namespace feruna {
namespace {

BrowserCookie nonce_cookie(std::string_view callback_prefix) {
  return {"feruna-sync-login", callback_prefix, kPendingLoginLifetimeSeconds, "Lax"};
}

}  // namespace

Result<BrowserNonce, SyncAuthError> new_browser_nonce() {
  FERUNA_TRY(auto first, new_login_token());
  FERUNA_TRY(auto second, new_login_token());
  // Two login tokens are joined into one value, and only token_digest of that value goes to the
  // caller's store.
  std::string value = first + second;
  std::string digest = token_digest(value);
  return BrowserNonce{std::move(value), std::move(digest)};
}

std::string browser_nonce_cookie(const HttpRequest& request, std::string_view nonce,
                                 std::string_view callback_prefix) {
  return set_browser_cookie(request, nonce_cookie(callback_prefix), nonce);
}

HttpResponse redirect_setting_nonce(const HttpRequest& request, std::string_view location,
                                    const BrowserNonce& nonce, std::string_view callback_prefix) {
  HttpResponse response = redirect_response(location);
  // The cookie rides on the 303 itself, so the browser holds it before it leaves for the instance.
  response.set_header("set-cookie", browser_nonce_cookie(request, nonce.value, callback_prefix));
  return response;
}

std::optional<std::string> presented_nonce_digest(const HttpRequest& request) {
  // The name alone tells it; the browser sent only the cookie whose path fits.
  return presented_cookie_digest(request, nonce_cookie(kFlowCallbackPrefix));
}

}  // namespace feruna
