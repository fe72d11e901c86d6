/*
 * Serves the read-only deck endpoints. Each handler parses or authenticates as it needs, makes one
 * store call, and maps a failure through read_error_response or download_error_response before
 * writing the JSON.
 */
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

// Shared by both list handlers: an error becomes read_error_response's answer, and a list becomes
// a 200 JSON array.
HttpResponse deck_list_response(const Result<std::vector<DeckRecord>, SyncServiceError>& decks,
                                DeckView view) {
  if (!decks) return read_error_response(decks.error());
  return json_response(ResponseStatus::Ok, deck_list_json(decks.value(), view));
}

}  // namespace

HandlerAnswer list_public(SyncState& state, HttpRequest, const RouteParams&) {
  return deck_list_response(list_public_decks(state), DeckView::Public);
}

HandlerAnswer list_mine(SyncState& state, HttpRequest request, const RouteParams&) {
  // The common case in one step where the store can; anything else takes the usual path.
  const auto token = bearer_token(request);
  // token is a result holding an optional, and both layers must hold a value. A malformed header
  // or a missing token falls through to authenticate, which gives the refusal.
  if (token && *token) {
    // An empty answer from the shortcut is not an error here; authenticate and list_owner_decks
    // then run as if the shortcut had not been tried.
    if (auto decks = list_own_decks_at_once(state, **token)) {
      return json_response(ResponseStatus::Ok, deck_list_json(*decks, DeckView::Owner));
    }
  }
  FERUNA_TRY(const std::string owner, authenticate(state, request));
  return deck_list_response(list_owner_decks(state, owner), DeckView::Owner);
}

HandlerAnswer deck_details(SyncState& state, HttpRequest, const RouteParams& params) {
  FERUNA_TRY(const std::string uuid, parse_deck_uuid_segment(params.segment));
  FERUNA_TRY_MAP(const DeckRecord deck, get_public_deck(state, uuid), download_error_response);
  return json_response(ResponseStatus::Ok, public_deck_json(deck));
}

HandlerAnswer quota(SyncState& state, HttpRequest request, const RouteParams&) {
  // A malformed header returns bearer_token's refusal. A missing header leaves owner empty, which
  // asks for the anonymous quota.
  FERUNA_TRY(const std::optional<std::string> token, bearer_token(request));
  std::optional<std::string> owner;
  if (token) {
    // A token without a session fails here instead of falling back to the anonymous quota.
    FERUNA_TRY(owner, session_owner(state, *token));
  }
  FERUNA_TRY_MAP(const QuotaStatus status, quota_status(state, owner), read_error_response);
  return json_response(ResponseStatus::Ok, quota_json(status));
}

}  // namespace feruna
