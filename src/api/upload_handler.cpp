#include "api/upload_handler.h"

#include <chrono>
#include <string>

#include "api/deck_uuid_segment.h"
#include "api/sync_auth.h"
#include "api/sync_error_responses.h"
#include "api/upload_log.h"
#include "api/upload_request_parser.h"
#include "http/json_text.h"
#include "sync/sync_service.h"

namespace feruna {

std::string upload_created_body(const UploadOutcome& outcome) {
  return R"({"revision":")" + json_escape(outcome.revision) + R"(","bundle_hash":")" +
         json_escape(outcome.bundle_hash) + "\"}";
}

Result<Unit, HttpResponse> check_upload_head(SyncState& state, const HttpRequest& head,
                                             uint64_t body_length, RouteParams& params) {
  FERUNA_RETURN_IF_ERROR(parse_deck_uuid_segment(params.segment));
  FERUNA_TRY(std::string owner, authenticate(state, head));
  FERUNA_TRY(uint64_t kept_bytes, check_upload_headers(head, body_length, state.limits()));
  if (kept_bytes > 0) {
    // Only the quota's own refusal answers here; any other failure is left to the upload.
    auto quota = check_declared_upload(state, owner, kept_bytes);
    if (!quota && quota.error().kind() == SyncServiceError::Kind::UploadRejected) {
      return make_err(upload_error_response(quota.error()));
    }
  }
  params.owner_identity = std::move(owner);
  return Unit{};
}

HandlerAnswer upload(SyncState& state, HttpRequest request, const RouteParams& params) {
  FERUNA_TRY(std::string uuid, parse_deck_uuid_segment(params.segment));
  FERUNA_TRY(UploadRequest upload_request,
             parse_upload_request(std::move(uuid), params.owner_identity, std::move(request),
                                  state.limits()));

  const UploadLogFields fields = upload_log_fields(upload_request);
  const auto started = std::chrono::steady_clock::now();
  write_log_line(upload_start_line(fields));
  Result<UploadOutcome, SyncServiceError> outcome = upload_deck(state, std::move(upload_request));
  const uint64_t elapsed_ms =
      static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - started)
                                .count());
  if (!outcome) {
    write_log_line(upload_error_line(fields, outcome.error(), elapsed_ms));
    return upload_error_response(outcome.error());
  }
  write_log_line(upload_created_line(fields, outcome.value(), elapsed_ms));
  return json_response(ResponseStatus::Created, upload_created_body(outcome.value()));
}

}  // namespace feruna
