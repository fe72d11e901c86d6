/*
 * Maps SyncServiceError values to HTTP answers, one mapping per operation family. Each public
 * mapping handles only its own operation's kind and hands every other kind to
 * common_error_response, which gives Busy a 503 with retry-after and everything else a 500. Busy
 * and internal answers copy the error's log_reason into the response. Refusals carry only the
 * error's public text.
 */
#include "api/sync_error_responses.h"

#include "http/json_text.h"

namespace feruna {

namespace {

HttpResponse internal_response(const SyncServiceError& error) {
  // The client sees message(), and log_reason() goes only into the response's log field.
  HttpResponse response = text_response(ResponseStatus::InternalServerError, error.message());
  response.log_reason = error.log_reason();
  return response;
}

// Busy and Internal are answered alike by every mapping; the service call has already
// turned every kind an operation does not pass through into Internal, so anything else
// reaching a mapping is answered as an internal failure too.
HttpResponse common_error_response(const SyncServiceError& error) {
  // Any kind other than Busy, including one a mapping did not expect, becomes a 500.
  if (error.kind() != SyncServiceError::Kind::Busy) return internal_response(error);
  HttpResponse response = busy_response();
  response.log_reason = error.log_reason();
  return response;
}

HttpResponse access_refusal_response(const SyncServiceError& error) {
  // Only NotFound gives 404, and every other refusal gives 403.
  const ResponseStatus status = error.refusal() == AccessRefusal::NotFound
                                    ? ResponseStatus::NotFound
                                    : ResponseStatus::Forbidden;
  return text_response(status, error.message());
}

HttpResponse upload_rejection_response(const UploadRejection& rejection) {
  switch (rejection.kind()) {
    case UploadRejection::Kind::RevisionConflict:
      return json_response(
          ResponseStatus::Conflict,
          revision_conflict_body(rejection.expected_revision(), rejection.found_revision()));
    case UploadRejection::Kind::InvalidBundle:
      // An invalid bundle answers with its bare detail rather than the rejection's full message.
      return text_response(ResponseStatus::BadRequest, rejection.detail());
    case UploadRejection::Kind::OwnerMismatch:
    case UploadRejection::Kind::ReservedForAnotherOwner:
    case UploadRejection::Kind::Retired:
    case UploadRejection::Kind::QuotaExceeded:
      // These four refusals leave the switch to share one 403 carrying the rejection's message.
      break;
  }
  return text_response(ResponseStatus::Forbidden, rejection.message());
}

}  // namespace

// Reads never pass through common_error_response, so even Busy answers 500 here, not 503.
HttpResponse read_error_response(const SyncServiceError& error) { return internal_response(error); }

HttpResponse busy_response() {
  HttpResponse response =
      text_response(ResponseStatus::ServiceUnavailable, SyncServiceError::busy().message());
  // A fixed 15-second hint tells clients when to try again.
  response.set_header("retry-after", "15");
  return response;
}

HttpResponse auth_error_response(const SyncServiceError& error) {
  const SyncAuthError* auth = error.auth_error();
  // Both conditions are needed: an Auth kind without an attached SyncAuthError is answered as an
  // internal failure.
  if (error.kind() != SyncServiceError::Kind::Auth || auth == nullptr) {
    return common_error_response(error);
  }
  if (auth->kind() == SyncAuthError::Kind::RateLimited) {
    // Rate limiting answers with detail(), while other auth errors use message().
    return text_response(ResponseStatus::TooManyRequests, auth->detail());
  }
  return text_response(ResponseStatus::BadRequest, auth->message());
}

HttpResponse upload_error_response(const SyncServiceError& error) {
  const UploadRejection* rejection = error.upload_rejection();
  // As with auth, an UploadRejected kind without its rejection object falls back to
  // common_error_response.
  if (error.kind() != SyncServiceError::Kind::UploadRejected || rejection == nullptr) {
    return common_error_response(error);
  }
  return upload_rejection_response(*rejection);
}

HttpResponse download_error_response(const SyncServiceError& error) {
  if (error.kind() != SyncServiceError::Kind::DownloadRefused) {
    return common_error_response(error);
  }
  return access_refusal_response(error);
}

HttpResponse delete_error_response(const SyncServiceError& error) {
  if (error.kind() != SyncServiceError::Kind::DeleteRefused) return common_error_response(error);
  return access_refusal_response(error);
}

std::string revision_conflict_body(const std::optional<std::string>& expected,
                                   const std::optional<std::string>& found) {
  // The word none appears only in the human-readable message; the revision members come from
  // json_optional_string. So an absent expected revision and found "r7" read "expected none, found
  // r7".
  const std::string expected_text = json_escape(expected.value_or("none"));
  const std::string found_text = json_escape(found.value_or("none"));
  return R"({"error":"revision_conflict","message":"remote revision conflict: expected )" +
         expected_text + ", found " + found_text + R"(","expected_revision":)" +
         json_optional_string(expected) + R"(,"actual_revision":)" + json_optional_string(found) +
         "}";
}

}  // namespace feruna
