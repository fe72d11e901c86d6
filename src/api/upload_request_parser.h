#pragma once
// Turns an authenticated upload request into the UploadRequest for the store: checks its
// headers in a fixed order and splits its body into bundles. Pure: nothing is stored or
// logged, so a refusal here leaves no trace.

#include <string>

#include "base/result.h"
#include "http/http_request.h"
#include "http/http_response.h"
#include "sync/model/deck_upload.h"
#include "sync/model/sync_limits.h"

namespace feruna {

// The checks of parse_upload_request that the head alone decides, with `body_length` the
// declared Content-Length: every refusal up to the bundle size limit (413), in the same
// order and with the same answers. Returns the declared length of the bundle the upload
// keeps: the study-history bundle's when declared, else the content bundle's.
Result<uint64_t, HttpResponse> check_upload_headers(const HttpRequest& head, uint64_t body_length,
                                                    const SyncLimits& limits);

// Takes the canonical deck UUID, the authenticated owner, the request (its body is moved
// into the bundles; at most the content bundle's bytes are copied) and the limits. The first
// failing check answers, all 400 text responses unless noted:
//  "missing x-feruna-visibility header", "unknown deck visibility",
//  "x-feruna-content-length must be an unsigned integer",
//  "content hash and length must be supplied together",
//  "x-feruna-study-history-length must be an unsigned integer",
//  "study-history hash and length must be supplied together",
//  "sync upload must include a content or study-history bundle",
//  "declared sync payload lengths are too large",
//  "request body length does not match declared sync payload lengths",
//  413 "content bundle is {C} bytes, limit is {limit} bytes",
//  413 "study-history bundle is {S} bytes, limit is {limit} bytes",
//  then the SyncInputError texts of the content bundle (built only when C > 0), of the
//  study-history bundle (built whenever its pair is present, so S = 0 gives "bytes must not
//  be empty"), and of the owner identity and expected revision.
// A device name that is absent, blank or not on one line is dropped without an error.
Result<UploadRequest, HttpResponse> parse_upload_request(std::string deck_uuid,
                                                         std::string owner_identity,
                                                         HttpRequest request,
                                                         const SyncLimits& limits);

}  // namespace feruna
