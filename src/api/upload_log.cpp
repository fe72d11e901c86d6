/*
 * Builds the key=value log lines of an upload. upload_log_fields renders the request's part once.
 * Each line prefixes it with the server tag and a phase, then appends outcome or error fields.
 * Every free-text value passes through clean_log_text, so that spaces alone separate fields and
 * one entry stays on one line. write_log_line puts the result on standard error.
 */
#include "api/upload_log.h"

#include <cstdio>
#include <optional>

#include "base/unicode_text.h"
#include "base/utf8_pieces.h"
#include "sync/model/deck_visibility.h"

namespace feruna {

namespace {

bool replaced_in_log(char32_t code_point) {
  // C0 controls, DEL and C1 controls, plus Unicode white space; tab and line feed fall in the
  // first range.
  return code_point <= 0x1F || (code_point >= 0x7F && code_point <= 0x9F) ||
         is_unicode_white_space(code_point);
}

std::string optional_text(const std::optional<std::string>& value) {
  // Absent optional values are written as the word none.
  return value ? clean_log_text(*value) : "none";
}

std::string line_head(std::string_view phase, const UploadLogFields& fields) {
  return "feruna-sync-server phase=" + std::string(phase) + " " + fields.text;
}

std::string rejection_tag(const UploadRejection& rejection) {
  switch (rejection.kind()) {
    case UploadRejection::Kind::RevisionConflict:
      return "revision_conflict expected=" + optional_text(rejection.expected_revision()) +
             " actual=" + optional_text(rejection.found_revision());
    case UploadRejection::Kind::OwnerMismatch:
      return "forbidden";
    case UploadRejection::Kind::ReservedForAnotherOwner:
      return "reserved_deck_identity";
    case UploadRejection::Kind::Retired:
      return "retired_deck_identity";
    case UploadRejection::Kind::QuotaExceeded:
      return "quota_exceeded " + clean_log_text(rejection.detail());
    case UploadRejection::Kind::InvalidBundle:
      return "invalid_bundle " + clean_log_text(rejection.detail());
  }
  // Reached only for a kind value outside the listed enumerators, giving an empty tag.
  return {};
}

}  // namespace

std::string clean_log_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const Utf8Piece& piece : Utf8Pieces(text)) {
    // Each replaced code point becomes one space byte, whatever its encoded length, so the output
    // is never longer than the input and the reserve suffices; "a\tb" becomes "a b", and invalid
    // bytes pass through as they are.
    out += piece.valid && replaced_in_log(piece.code_point) ? std::string_view(" ") : piece.bytes;
  }
  return out;
}

UploadLogFields upload_log_fields(const UploadRequest& request) {
  // The lengths come from the request's own bundles, and bundles not sent count 0.
  return upload_log_fields(request, content_bundle_length(request),
                           study_history_bundle_length(request));
}

UploadLogFields upload_log_fields(const UploadRequest& request, uint64_t content_length,
                                  uint64_t study_history_length) {
  // Visibility is written as deck_visibility_text gives it, without cleaning, and lengths are
  // plain decimals.
  return {"deck_uuid=" + clean_log_text(request.deck_uuid) +
          " owner_identity=" + clean_log_text(request.owner_identity) +
          " visibility=" + std::string(deck_visibility_text(request.visibility)) +
          " expected_revision=" + optional_text(request.expected_revision) +
          " content_length=" + std::to_string(content_length) +
          " study_history_length=" + std::to_string(study_history_length)};
}

std::string upload_start_line(const UploadLogFields& fields) {
  return line_head("upload-start", fields);
}

std::string upload_created_line(const UploadLogFields& fields, const UploadOutcome& outcome,
                                uint64_t elapsed_ms) {
  return line_head("upload-finish", fields) +
         " status=created revision=" + clean_log_text(outcome.revision) +
         " bundle_hash=" + clean_log_text(outcome.bundle_hash) +
         " elapsed_ms=" + std::to_string(elapsed_ms);
}

std::string upload_error_line(const UploadLogFields& fields, const SyncServiceError& error,
                              uint64_t elapsed_ms) {
  return line_head("upload-finish", fields) + " status=error error=" + upload_error_tag(error) +
         " elapsed_ms=" + std::to_string(elapsed_ms);
}

std::string upload_error_tag(const SyncServiceError& error) {
  const UploadRejection* rejection = error.upload_rejection();
  // Only an UploadRejected error with its rejection attached gets a rejection tag.
  if (error.kind() == SyncServiceError::Kind::UploadRejected && rejection != nullptr) {
    return rejection_tag(*rejection);
  }
  if (error.kind() == SyncServiceError::Kind::Busy) return "storage_busy";
  // Any other error, Internal included, is logged with its cleaned public message.
  return "storage " + clean_log_text(error.message());
}

void write_log_line(const std::string& line) {
  const std::string with_end = line + "\n";
  std::fwrite(with_end.data(), 1, with_end.size(), stderr);
}

}  // namespace feruna
