/*
 * Reads an OAuth callback's query and takes the pending login it names out of the store.
 * take_callback_login checks the state, the code, the browser's nonce cookie and then the stored
 * login, in that order, so each missing piece gets its own message. Only after the login has been
 * removed does it check that the login belongs to one of the caller's callback paths.
 */
#include "web/oauth_callback_input.h"

#include <algorithm>

#include "api/sync_error_responses.h"
#include "base/result.h"
#include "net/form_urlencoded.h"
#include "sync/account_service.h"
#include "web/browser_nonce.h"

namespace feruna {

namespace {

Result<std::string, HttpResponse> required_query_value(const RouteParams& params,
                                                       const std::string& name,
                                                       std::string_view missing,
                                                       ErrorPage error_page) {
  // Fails with the decoder's message when the query cannot be decoded. An absent parameter shows
  // up separately as an empty optional.
  auto value = query_parameter(params.query, name);
  if (!value) return make_err(error_page(ResponseStatus::BadRequest, value.error()));
  if (!value->has_value()) return make_err(error_page(ResponseStatus::BadRequest, missing));
  return std::move(**value);
}

// The placeholder instance is never contacted, and the code of one flow must not finish
// another (a device login must not delete an account, nor a deletion login sign one in).
bool started_for_callback(const PendingLogin& login,
                          std::span<const std::string_view> callback_paths) {
  if (login.instance_url == kPlaceholderInstanceUrl) return false;
  // Matched by suffix of the stored redirect URI. For example, a URI ending in
  // "/auth/fedi/authorize/callback" does not end in "/auth/fedi/callback", so the two flows stay
  // apart.
  return std::any_of(callback_paths.begin(), callback_paths.end(),
                     [&](std::string_view path) { return login.redirect_uri.ends_with(path); });
}

}  // namespace

Result<CallbackLogin, HttpResponse> take_callback_login(
    SyncState& state, const HttpRequest& request, const RouteParams& params,
    const CallbackTexts& texts, std::span<const std::string_view> callback_paths,
    ErrorPage error_page) {
  FERUNA_TRY(auto login_token,
             required_query_value(params, "state", texts.missing_state, error_page));
  FERUNA_TRY(auto code, required_query_value(
                            params, "code", "Fediverse authorisation code is missing", error_page));
  // Checked before the store is touched, so a request without the cookie leaves the login in
  // place.
  const std::optional<std::string> browser = presented_nonce_digest(request);
  if (!browser) return make_err(error_page(ResponseStatus::BadRequest, texts.unknown_state));
  // The digest goes to the store together with the token, and the store decides whether a login is
  // returned for them.
  FERUNA_TRY_MAP(auto taken, take_pending_login(state, login_token, *browser), auth_error_response);
  // The login has already left the store by this point, so a flow mismatch also uses up the state.
  if (!taken.has_value() || !started_for_callback(*taken, callback_paths)) {
    return make_err(error_page(ResponseStatus::BadRequest, texts.unknown_state));
  }
  return CallbackLogin{std::move(*taken), std::move(code)};
}

}  // namespace feruna
