/*
 * Turns the authorization header into an owner identity in two steps: bearer_token extracts and
 * checks the token text, then session_owner asks the store for its session. authenticate chains
 * them and turns an absent token into missing_token_response. Every refusal is a 401 text answer,
 * except store failures, which pass through auth_error_response.
 */
#include "api/sync_auth.h"

#include <string_view>

#include "api/sync_error_responses.h"
#include "base/result.h"
#include "base/unicode_text.h"
#include "sync/account_service.h"

namespace feruna {

namespace {

constexpr std::string_view kBearerPrefix = "Bearer ";

HttpResponse unauthorized(std::string_view message) {
  return text_response(ResponseStatus::Unauthorized, message);
}

}  // namespace

Result<std::optional<std::string>, HttpResponse> bearer_token(const HttpRequest& request) {
  const std::optional<std::string> value = request.header("authorization");
  // A missing header is not an error at this level; authenticate decides that it means
  // missing_token_response.
  if (!value) return std::optional<std::string>();
  // The prefix match is case-sensitive and needs the single space, so "bearer abc" is refused.
  if (!value->starts_with(kBearerPrefix)) {
    return make_err(unauthorized("sync authorization must use a bearer token"));
  }
  // Trimming after the prefix lets "Bearer   abc " give "abc".
  const std::string_view token =
      trim_unicode(std::string_view(*value).substr(kBearerPrefix.size()));
  // White space still inside the token after trimming, as in "Bearer a b", makes it malformed.
  if (token.empty() || token.find_first_of(" \t\n\f\r") != std::string_view::npos) {
    return make_err(unauthorized("sync bearer token is malformed"));
  }
  return std::optional<std::string>(std::string(token));
}

HttpResponse missing_token_response() {
  return unauthorized("sync authentication token is required");
}

HttpResponse invalid_token_response() {
  return unauthorized("sync authentication token is not valid");
}

Result<std::string, HttpResponse> session_owner(SyncState& state, const std::string& token) {
  FERUNA_TRY_MAP(std::optional<std::string> owner, lookup_session(state, token),
                 auth_error_response);
  // A lookup that succeeds but finds no session gives the same 401 as a malformed-looking unknown
  // token.
  if (!owner) return make_err(invalid_token_response());
  return std::move(*owner);
}

Result<std::string, HttpResponse> authenticate(SyncState& state, const HttpRequest& request) {
  FERUNA_TRY(std::optional<std::string> token, bearer_token(request));
  if (!token) return make_err(missing_token_response());
  return session_owner(state, *token);
}

}  // namespace feruna
