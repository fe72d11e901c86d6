#pragma once
// GET /api/v1/decks/{uuid}/download: one stored bundle as raw bytes, with the deck's facts
// in "x-feruna-" response headers.

#include "http/http_request.h"
#include "http/http_response.h"
#include "http/router.h"
#include "sync/sync_state.h"

namespace feruna {

// 400 "invalid deck UUID: {reason}"; then the kind; the Owner scope requires
// authenticate (served by download_own_deck_at_once when the store can), the Shared scope
// uses its owner only when it succeeds. Refusals answer by
// download_error_response. Success: 200 "application/octet-stream" with "x-feruna-revision",
// "x-feruna-visibility", "x-feruna-bundle-hash", "x-feruna-includes-review-database",
// "x-feruna-bundle-length" and, when the deck has one, "x-feruna-last-upload-device-name".
HandlerAnswer download(SyncState& state, HttpRequest request, const RouteParams& params);

}  // namespace feruna
