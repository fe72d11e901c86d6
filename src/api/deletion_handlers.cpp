/*
 * Handlers for deck deletion and the two logouts. Each checks its input, makes one store call, and
 * maps a store failure through delete_error_response or auth_error_response.
 */
#include "api/deletion_handlers.h"

#include <cstdint>
#include <optional>
#include <string>

#include "api/deck_uuid_segment.h"
#include "api/sync_auth.h"
#include "api/sync_error_responses.h"
#include "sync/account_service.h"
#include "sync/sync_service.h"

namespace feruna {

HandlerAnswer delete_deck_endpoint(SyncState& state, HttpRequest request,
                                   const RouteParams& params) {
  // The UUID is checked before authentication, so a malformed segment answers 400 even without a
  // valid token.
  FERUNA_TRY(const std::string uuid, parse_deck_uuid_segment(params.segment));
  FERUNA_TRY(const std::string owner, authenticate(state, request));
  FERUNA_RETURN_IF_ERROR_MAP(delete_deck(state, uuid, owner), delete_error_response);
  return json_response(ResponseStatus::Ok, R"({"status":"deleted"})");
}

HandlerAnswer logout(SyncState& state, HttpRequest request, const RouteParams&) {
  FERUNA_TRY(const std::optional<std::string> token, bearer_token(request));
  // The token is read directly instead of through authenticate, so the very token presented is the
  // one revoked.
  if (!token) return missing_token_response();
  FERUNA_TRY_MAP(const bool revoked, revoke_session(state, *token), auth_error_response);
  // false means no session held the token, and the answer is the same as for an invalid token.
  if (!revoked) return invalid_token_response();
  return json_response(ResponseStatus::Ok, R"({"status":"logged-out"})");
}

HandlerAnswer logout_all(SyncState& state, HttpRequest request, const RouteParams&) {
  FERUNA_TRY(const std::string owner, authenticate(state, request));
  // revoked counts the sessions removed, the caller's own included, and becomes the number in the
  // answer.
  FERUNA_TRY_MAP(const uint64_t revoked, revoke_owner_sessions(state, owner), auth_error_response);
  return json_response(ResponseStatus::Ok, R"({"status":"all-tokens-invalidated","revoked":)" +
                                               std::to_string(revoked) + "}");
}

}  // namespace feruna
