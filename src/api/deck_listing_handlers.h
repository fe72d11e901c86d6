#pragma once
// The read-only JSON endpoints: public listing, own listing, public deck details and quota.
// Each makes one store call and changes nothing.

#include "http/http_request.h"
#include "http/http_response.h"
#include "http/router.h"
#include "sync/sync_state.h"

namespace feruna {

// GET /api/v1/decks: 200 JSON array of the public decks. Store failures, busy included,
// answer 500 with the store's text.
HandlerAnswer list_public(SyncState& state, HttpRequest request, const RouteParams& params);

// GET /api/v1/me/decks: authenticate, then 200 JSON array of all the owner's decks with
// their study-history hashes and device names (served by list_own_decks_at_once when the
// store can). Store failures answer 500.
HandlerAnswer list_mine(SyncState& state, HttpRequest request, const RouteParams& params);

// GET /api/v1/decks/{uuid}: 400 "invalid deck UUID: {reason}", then 200 with the public
// deck object, or the answer of download_error_response.
HandlerAnswer deck_details(SyncState& state, HttpRequest request, const RouteParams& params);

// GET /api/v1/quota: without a token the anonymous quota; a malformed header or a token
// without a session is refused as in authenticate. Store failures answer 500.
HandlerAnswer quota(SyncState& state, HttpRequest request, const RouteParams& params);

}  // namespace feruna
