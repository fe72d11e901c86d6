#pragma once
// The nonce cookie that ties a browser flow to the browser that started it. The form post
// that starts a flow sets the cookie and the pending login keeps only its digest; the OAuth
// callback takes only a login whose digest matches the cookie it brings. So nobody can send
// someone else's browser to finish his flow, nor finish theirs in his own.

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "http/http_request.h"
#include "sync/model/sync_auth_error.h"

namespace feruna {

struct BrowserNonce {
  std::string value;   // goes to the browser only
  std::string digest;  // token_digest(value), kept with the pending login
};

// 64 lower-case hexadecimal digits from two independent random reads. Fails with
// TokenGeneration.
Result<BrowserNonce, SyncAuthError> new_browser_nonce();

// Where the flows' callbacks live, but the account page's.
inline constexpr std::string_view kFlowCallbackPrefix = "/auth/fedi";

// The "set-cookie" value carrying the nonce (set_browser_cookie): HttpOnly, SameSite=Lax (the
// instance sends the browser back with a top-level cross-site navigation, which Lax lets
// through) and Max-Age=900, the longest a pending login lives; named
// "__Host-feruna-sync-login" under https, else "feruna-sync-login" with the path
// script_path(callback_prefix), the prefix of the flow's callback.
std::string browser_nonce_cookie(const HttpRequest& request, std::string_view nonce,
                                 std::string_view callback_prefix = kFlowCallbackPrefix);

// 303 to `location` that sets the nonce's cookie.
HttpResponse redirect_setting_nonce(const HttpRequest& request, std::string_view location,
                                    const BrowserNonce& nonce,
                                    std::string_view callback_prefix = kFlowCallbackPrefix);

// presented_cookie_digest of the nonce cookie, whatever its path.
std::optional<std::string> presented_nonce_digest(const HttpRequest& request);

}  // namespace feruna
