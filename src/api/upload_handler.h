#pragma once
// POST /api/v1/decks/{uuid}/upload: stores a new revision of a deck from up to two bundles
// sent back to back in the body.

#include <cstdint>

#include "http/http_request.h"
#include "http/http_response.h"
#include "http/router.h"
#include "sync/sync_state.h"

namespace feruna {

// The upload's head check, before any body byte is read: 400 "invalid deck UUID: {reason}";
// the answers of authenticate; those of check_upload_headers; then 403 with the quota
// refusal of upload_deck when the declared bundle would already exceed the owner's or the
// server's storage limit. On success the owner is in params.owner_identity, and
// params.body_sink is an UploadBody with the store's spool for the body.
Result<Unit, HttpResponse> check_upload_head(SyncState& state, const HttpRequest& head,
                                             uint64_t body_length, RouteParams& params);

// For a request whose head check passed (its UploadBody in params.body_sink): the answers of
// parse_streamed_upload for the body that sink took (a request's own body, read whole, is
// handed to it first); a spool the store could not open then answers by
// upload_error_response after the start line. Then logs the start
// line, calls upload_deck, logs the finish line and answers 201
// {"revision":"{revision}","bundle_hash":"{hash}"} or by upload_error_response. Only requests that
// reach the store are logged.
HandlerAnswer upload(SyncState& state, HttpRequest request, const RouteParams& params);

// {"revision":"...","bundle_hash":"..."}, both values escaped.
std::string upload_created_body(const UploadOutcome& outcome);

}  // namespace feruna
