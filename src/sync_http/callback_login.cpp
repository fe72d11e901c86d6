/*
 * Reads an OAuth callback's state and code query values, then takes the pending login the state
 * token names. It returns both together or a ready error response, and each failure ends the call
 * before the next step.
 */
#include "sync_http/callback_login.h"

#include "sync/account_service.h"
#include "sync_http/sync_error_responses.h"
#include "sync_http/urlencoded_form.h"

namespace feruna {

namespace {

Result<std::string, HttpResponse> required_query_value(const RouteParams& params,
                                                       const std::string& name,
                                                       std::string_view missing,
                                                       ErrorPage error_page) {
  // A query that fails to parse gives its parse error text and an absent name gives the caller's
  // missing text, both as 400 pages.
  auto value = query_parameter(params.query, name);
  if (!value) return make_err(error_page(ResponseStatus::BadRequest, value.error()));
  if (!value->has_value()) return make_err(error_page(ResponseStatus::BadRequest, missing));
  return std::move(**value);
}

}  // namespace

Result<CallbackLogin, HttpResponse> take_callback_login(SyncState& state, const RouteParams& params,
                                                        const CallbackTexts& texts,
                                                        ErrorPage error_page) {
  auto login_token = required_query_value(params, "state", texts.missing_state, error_page);
  if (!login_token) return make_err(std::move(login_token).error());
  auto code =
      required_query_value(params, "code", "Fediverse authorisation code is missing", error_page);
  if (!code) return make_err(std::move(code).error());
  // The code is checked first, so a callback without one returns before take_pending_login is
  // called.
  auto taken = take_pending_login(state, *login_token);
  if (!taken) return make_err(auth_error_response(taken.error()));
  // A store failure goes through auth_error_response; a token with no pending login is a 400 with
  // the unknown-state text.
  if (!taken->has_value()) {
    return make_err(error_page(ResponseStatus::BadRequest, texts.unknown_state));
  }
  return CallbackLogin{std::move(**taken), std::move(code).value()};
}

}  // namespace feruna
