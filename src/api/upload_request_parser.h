#pragma once
// Turns an authenticated upload request into the UploadRequest for the store: checks its
// headers in a fixed order and the hashes its body's bundles had. Pure: nothing is stored or
// logged, so a refusal here leaves no trace.

#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"
#include "http/http_request.h"
#include "http/http_response.h"
#include "sync/model/deck_upload.h"
#include "sync/model/sync_limits.h"

namespace feruna {

// The lengths a head declares: the content bundle's (0 when absent) and the study-history
// bundle's when declared.
struct DeclaredUploadBody {
  uint64_t content_length = 0;
  std::optional<uint64_t> study_history_length;

  // The bundle the upload keeps: the study-history bundle when declared, else the content
  // bundle.
  uint64_t kept_length() const { return study_history_length.value_or(content_length); }
};

// The checks of parse_streamed_upload that the head alone decides, with `body_length` the
// declared Content-Length: every refusal up to the bundle size limit (413), in the same
// order and with the same answers. Returns the declared lengths.
Result<DeclaredUploadBody, HttpResponse> check_upload_headers(const HttpRequest& head,
                                                              uint64_t body_length,
                                                              const SyncLimits& limits);

// What the stream of an upload's body makes of it (see UploadBody): the request without
// bundles, and the bundles it declares, each with the hash and length it had.
struct StreamedUpload {
  UploadRequest request;  // neither bundle, nor spooled, set
  std::optional<SpooledBundle> content;
  std::optional<SpooledBundle> study_history;
};

// Takes the canonical deck UUID, the authenticated owner, the request's head, the body's
// length and the hashes its bundles had as they streamed past (the hash of no bytes for an
// absent one). The first failing check answers, all 400 text responses unless noted:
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
//  then the SyncInputError texts of SyncBundle::create for the content bundle (checked only
//  when C > 0), for the study-history bundle (checked whenever its pair is present, so S = 0
//  gives "bytes must not be empty"), and of the owner identity and expected revision.
// A device name that is absent, blank or not on one line is dropped without an error.
Result<StreamedUpload, HttpResponse> parse_streamed_upload(
    std::string deck_uuid, std::string owner_identity, const HttpRequest& head,
    uint64_t body_length, std::string content_hash, std::string study_history_hash,
    const SyncLimits& limits);

}  // namespace feruna
