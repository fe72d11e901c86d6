#include "api/download_handler.h"

#include <memory>
#include <string>
#include <variant>

#include "api/deck_uuid_segment.h"
#include "api/download_kind.h"
#include "api/sync_auth.h"
#include "api/sync_error_responses.h"
#include "sync/model/deck_visibility.h"
#include "sync/sync_service.h"

namespace feruna {

namespace {

// The head could not be sent: nobody reads this answer, the log does.
HttpResponse streamed_bundle_failed(const std::string& reason) {
  HttpResponse failed =
      text_response(ResponseStatus::InternalServerError, "could not send sync bundle");
  failed.log_reason = "could not send sync bundle: " + reason;
  return failed;
}

// The bundle's head goes out with its announced length, then the body as it is made; one
// that fails or differs from what was announced cuts the connection.
std::shared_ptr<const StreamedBody> streamed_bundle(StreamedBundleBody body) {
  return std::make_shared<const StreamedBody>(
      StreamedBody{[body = std::move(body)](BodyStream& out) -> Result<Unit, std::string> {
                     FERUNA_RETURN_IF_ERROR(out.start(body.length));
                     return body.write([&out](std::string_view bytes) { return out.write(bytes); });
                   },
                   streamed_bundle_failed});
}

HttpResponse bundle_response(DownloadedBundle downloaded) {
  // Starts from the default header of every response; the bytes replace the text body.
  HttpResponse response = text_response(ResponseStatus::Ok, "");
  response.set_header("content-type", "application/octet-stream");
  response.set_header("x-feruna-revision", downloaded.revision);
  response.set_header("x-feruna-visibility",
                      std::string(deck_visibility_text(downloaded.visibility)));
  response.set_header("x-feruna-bundle-hash", downloaded.bundle.hash());
  response.set_header("x-feruna-includes-review-database",
                      downloaded.bundle.includes_review_database() ? "true" : "false");
  response.set_header("x-feruna-bundle-length", std::to_string(downloaded.bundle.length()));
  if (downloaded.last_upload_device_name) {
    response.set_header("x-feruna-last-upload-device-name", *downloaded.last_upload_device_name);
  }
  std::variant<std::string, BundleFile, StreamedBundleBody> body =
      std::move(downloaded.bundle).take_body();
  if (auto* bytes = std::get_if<std::string>(&body)) {
    response.body = std::move(*bytes);
  } else if (auto* streamed = std::get_if<StreamedBundleBody>(&body)) {
    response.streamed_body = streamed_bundle(std::move(*streamed));
  } else {
    BundleFile& file = std::get<BundleFile>(body);
    response.file_body =
        FileBody{std::make_shared<const UniqueFd>(std::move(file.fd)), file.length};
  }
  return response;
}

}  // namespace

HandlerAnswer download(SyncState& state, HttpRequest request, const RouteParams& params) {
  FERUNA_TRY(const std::string uuid, parse_deck_uuid_segment(params.segment));
  FERUNA_TRY(const DownloadScope scope, parse_download_kind(params.query));
  if (scope == DownloadScope::Owner) {
    // The common case in one step where the store can; anything else takes the usual path.
    const auto token = bearer_token(request);
    if (token && *token) {
      if (auto served = download_own_deck_at_once(state, **token, uuid)) {
        return bundle_response(std::move(*served));
      }
    }
  }
  Result<std::string, HttpResponse> owner = authenticate(state, request);
  if (!owner && scope == DownloadScope::Owner) return make_err(std::move(owner).error());
  const std::optional<std::string> requester =
      owner ? std::optional<std::string>(owner.value()) : std::nullopt;
  FERUNA_TRY_MAP(DownloadedBundle downloaded, download_deck(state, uuid, scope, requester),
                 download_error_response);
  return bundle_response(std::move(downloaded));
}

}  // namespace feruna
