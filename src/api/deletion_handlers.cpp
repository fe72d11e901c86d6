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

HttpResponse delete_deck_endpoint(SyncState& state, HttpRequest request,
                                  const RouteParams& params) {
  Result<std::string, HttpResponse> uuid = parse_deck_uuid_segment(params.segment);
  if (!uuid) return std::move(uuid).error();
  Result<std::string, HttpResponse> owner = authenticate(state, request);
  if (!owner) return std::move(owner).error();
  Result<Unit, SyncServiceError> deleted = delete_deck(state, uuid.value(), owner.value());
  if (!deleted) return delete_error_response(deleted.error());
  return json_response(ResponseStatus::Ok, R"({"status":"deleted"})");
}

HttpResponse logout(SyncState& state, HttpRequest request, const RouteParams&) {
  Result<std::optional<std::string>, HttpResponse> token = bearer_token(request);
  if (!token) return std::move(token).error();
  if (!token.value()) return missing_token_response();
  Result<bool, SyncServiceError> revoked = revoke_session(state, *token.value());
  if (!revoked) return auth_error_response(revoked.error());
  if (!revoked.value()) return invalid_token_response();
  return json_response(ResponseStatus::Ok, R"({"status":"logged-out"})");
}

HttpResponse logout_all(SyncState& state, HttpRequest request, const RouteParams&) {
  Result<std::string, HttpResponse> owner = authenticate(state, request);
  if (!owner) return std::move(owner).error();
  Result<uint64_t, SyncServiceError> revoked = revoke_owner_sessions(state, owner.value());
  if (!revoked) return auth_error_response(revoked.error());
  return json_response(ResponseStatus::Ok, R"({"status":"all-tokens-invalidated","revoked":)" +
                                               std::to_string(revoked.value()) + "}");
}

}  // namespace feruna
