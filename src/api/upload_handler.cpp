#include "api/upload_handler.h"

#include <chrono>
#include <memory>
#include <string>

#include "api/deck_uuid_segment.h"
#include "api/sync_auth.h"
#include "api/sync_error_responses.h"
#include "api/upload_body.h"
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
  FERUNA_TRY(std::string canonical_uuid, parse_deck_uuid_segment(params.segment));
  FERUNA_TRY(std::string owner, authenticate(state, head));
  FERUNA_TRY(DeclaredUploadBody declared, check_upload_headers(head, body_length, state.limits()));
  if (declared.kept_length() > 0) {
    // Only the quota's own refusal answers here; any other failure is left to the upload.
    auto quota = check_declared_upload(state, owner, declared.kept_length());
    if (!quota && quota.error().kind() == SyncServiceError::Kind::UploadRejected) {
      return make_err(upload_error_response(quota.error()));
    }
  }
  // A spool that cannot be opened answers only after the body's own checks, as a failed
  // write of the bundle would.
  const bool study_history = declared.study_history_length.has_value();
  params.body_sink =
      std::make_shared<UploadBody>(declared.content_length, study_history,
                                   open_upload_spool(state, canonical_uuid, study_history));
  params.owner_identity = std::move(owner);
  return Unit{};
}

namespace {

// The checked request of a body that streamed into the head check's UploadBody; a request
// read whole (a router called without a connection) streams into it here. The spool goes
// with the request, or is discarded with a refusal.
Result<UploadRequest, HttpResponse> checked_request(SyncState& state, const HttpRequest& request,
                                                    const RouteParams& params) {
  FERUNA_TRY(std::string uuid, parse_deck_uuid_segment(params.segment));
  // check_upload_head installs this sink for every request it lets through.
  UploadBody& body = static_cast<UploadBody&>(*params.body_sink);
  if (!request.body.empty()) body.take(request.body);
  Result<UploadSpool, SyncServiceError> spool = body.take_spool();
  FERUNA_TRY(StreamedUpload streamed,
             parse_streamed_upload(std::move(uuid), params.owner_identity, request, body.received(),
                                   body.finish_content_hash(), body.finish_study_history_hash(),
                                   state.limits()));
  UploadRequest upload = std::move(streamed.request);
  if (!spool) {
    const auto length = [](const std::optional<SpooledBundle>& bundle) {
      return bundle ? bundle->length : 0;
    };
    const UploadLogFields fields =
        upload_log_fields(upload, length(streamed.content), length(streamed.study_history));
    write_log_line(upload_start_line(fields));
    write_log_line(upload_error_line(fields, spool.error(), 0));
    return make_err(upload_error_response(spool.error()));
  }
  upload.spooled.emplace(SpooledBody{std::move(streamed.content), std::move(streamed.study_history),
                                     std::move(spool).value()});
  return upload;
}

}  // namespace

HandlerAnswer upload(SyncState& state, HttpRequest request, const RouteParams& params) {
  FERUNA_TRY(UploadRequest upload_request, checked_request(state, request, params));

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
