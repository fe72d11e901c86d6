#pragma once
// The two standard-error lines of every upload that reaches the store: one before the
// store call, one after it. Requests refused earlier are not logged.

#include <cstdint>
#include <string>
#include <string_view>

#include "sync/model/deck_upload.h"
#include "sync/model/sync_service_error.h"

namespace feruna {

// Replaces each control character (U+0000..U+001F, U+007F..U+009F) and each Unicode
// white-space character by one space, so that a value can neither break the line nor
// fake another field. Bytes that are not valid UTF-8 are copied unchanged.
std::string clean_log_text(std::string_view text);

// The request's fields of both lines, taken before the request goes to the store:
// "deck_uuid=... owner_identity=... visibility=... expected_revision=... content_length=...
// study_history_length=...", absent values "none" and lengths of bundles not sent 0.
struct UploadLogFields {
  std::string text;
};
UploadLogFields upload_log_fields(const UploadRequest& request);
// The same for a request whose body could not be kept, with its bundles' lengths.
UploadLogFields upload_log_fields(const UploadRequest& request, uint64_t content_length,
                                  uint64_t study_history_length);

// "feruna-sync-server phase=upload-start {fields}", without a line end.
std::string upload_start_line(const UploadLogFields& fields);

// The finish line of an accepted upload: "feruna-sync-server phase=upload-finish {fields}
// status=created revision=... bundle_hash=... elapsed_ms=...".
std::string upload_created_line(const UploadLogFields& fields, const UploadOutcome& outcome,
                                uint64_t elapsed_ms);

// The finish line of a failed upload: "feruna-sync-server phase=upload-finish {fields}
// status=error error=... elapsed_ms=...", the error written by upload_error_tag.
std::string upload_error_line(const UploadLogFields& fields, const SyncServiceError& error,
                              uint64_t elapsed_ms);

// "revision_conflict expected=... actual=...", "forbidden", "reserved_deck_identity",
// "retired_deck_identity", "quota_exceeded {message}", "invalid_bundle {message}",
// "storage_busy" or "storage {message}", values cleaned.
std::string upload_error_tag(const SyncServiceError& error);

// Writes the line and a line feed to standard error in one call.
void write_log_line(const std::string& line);

}  // namespace feruna
