#include "api/deck_listing_handlers.h"

#include <optional>
#include <string>
#include <vector>

#include "api/deck_json.h"
#include "api/deck_uuid_segment.h"
#include "api/sync_auth.h"
#include "api/sync_error_responses.h"
#include "sync/sync_service.h"

namespace feruna {

namespace {

HttpResponse deck_list_response(const Result<std::vector<DeckRecord>, SyncServiceError>& decks,
                                DeckView view) {
  if (!decks) return read_error_response(decks.error());
  return json_response(ResponseStatus::Ok, deck_list_json(decks.value(), view));
}

}  // namespace

HttpResponse list_public(SyncState& state, HttpRequest, const RouteParams&) {
  return deck_list_response(list_public_decks(state), DeckView::Public);
}

HttpResponse list_mine(SyncState& state, HttpRequest request, const RouteParams&) {
  Result<std::string, HttpResponse> owner = authenticate(state, request);
  if (!owner) return std::move(owner).error();
  return deck_list_response(list_owner_decks(state, owner.value()), DeckView::Owner);
}

HttpResponse deck_details(SyncState& state, HttpRequest, const RouteParams& params) {
  Result<std::string, HttpResponse> uuid = parse_deck_uuid_segment(params.segment);
  if (!uuid) return std::move(uuid).error();
  Result<DeckRecord, SyncServiceError> deck = get_public_deck(state, uuid.value());
  if (!deck) return download_error_response(deck.error());
  return json_response(ResponseStatus::Ok, public_deck_json(deck.value()));
}

HttpResponse quota(SyncState& state, HttpRequest request, const RouteParams&) {
  Result<std::optional<std::string>, HttpResponse> token = bearer_token(request);
  if (!token) return std::move(token).error();
  std::optional<std::string> owner;
  if (token.value()) {
    Result<std::string, HttpResponse> session = session_owner(state, *token.value());
    if (!session) return std::move(session).error();
    owner = std::move(session).value();
  }
  Result<QuotaStatus, SyncServiceError> status = quota_status(state, owner);
  if (!status) return read_error_response(status.error());
  return json_response(ResponseStatus::Ok, quota_json(status.value()));
}

}  // namespace feruna
