/*
 * Checks an upload's headers in a fixed order, then builds the request. The order is visibility,
 * the content and study-history hash/length pairs, and then their lengths against the body and the
 * bundle limit. check_upload_headers runs these checks before the body is read.
 * parse_streamed_upload repeats them with the received length, then checks each streamed hash
 * against its declared one, then the owner identity and expected revision. Every refusal is a 400
 * text answer, except a bundle over the size limit, which is 413.
 */
#include "api/upload_request_parser.h"

#include <cstdint>
#include <optional>
#include <string_view>

#include "api/device_name_header.h"
#include "base/result.h"
#include "base/unicode_text.h"
#include "base/unsigned_decimal.h"
#include "sync/model/deck_visibility.h"
#include "sync/model/sync_input_error.h"

namespace feruna {

namespace {

HttpResponse bad_request(std::string_view message) {
  return text_response(ResponseStatus::BadRequest, message);
}

// A declared bundle: its hash header and length, either both present or both absent.
struct DeclaredBundle {
  std::optional<std::string> hash;
  std::optional<uint64_t> length;
  // Presence is judged by the length alone; declared_bundle refuses a hash without a length, so
  // both agree after it.
  bool present() const { return length.has_value(); }
};

// Reads one hash/length pair; `what` names it in the pairing error.
Result<DeclaredBundle, HttpResponse> declared_bundle(const HttpRequest& request,
                                                     std::string_view hash_header,
                                                     std::string_view length_header,
                                                     std::string_view what) {
  DeclaredBundle declared{request.header(hash_header), std::nullopt};
  if (const std::optional<std::string> length = request.header(length_header)) {
    // A length that is not an unsigned decimal is refused before the pairing check, so a bad
    // length with no hash reports the length.
    declared.length = parse_unsigned_decimal(*length);
    if (!declared.length) {
      return make_err(bad_request(std::string(length_header) + " must be an unsigned integer"));
    }
  }
  // A lone hash or a lone length is refused, naming the bundle, as in "content hash and length
  // must be supplied together".
  if (declared.hash.has_value() != declared.length.has_value()) {
    return make_err(bad_request(std::string(what) + " hash and length must be supplied together"));
  }
  return declared;
}

std::optional<HttpResponse> bundle_size_refusal(std::string_view what, uint64_t length,
                                                const SyncLimits& limits) {
  // With no limit configured nothing is refused, and a bundle exactly at the limit passes.
  if (!limits.max_bundle_bytes || length <= *limits.max_bundle_bytes) return std::nullopt;
  return text_response(ResponseStatus::PayloadTooLarge,
                       std::string(what) + " bundle is " + std::to_string(length) +
                           " bytes, limit is " + std::to_string(*limits.max_bundle_bytes) +
                           " bytes");
}

Result<std::optional<std::string>, HttpResponse> expected_revision(const HttpRequest& request) {
  const std::optional<std::string> value = request.header("x-feruna-expected-revision");
  // An absent header and one of only white space both mean no expected revision.
  const std::string_view trimmed = value ? trim_unicode(*value) : std::string_view();
  if (trimmed.empty()) return std::optional<std::string>();
  // Only line breaks that trimming left inside the value reach this check.
  if (trimmed.find_first_of("\r\n") != std::string_view::npos) {
    return make_err(bad_request(SyncInputError::multi_line_field("expected_revision").message()));
  }
  return std::optional<std::string>(std::string(trimmed));
}

// Validates the header checks up to the body length; returns the visibility.
Result<DeckVisibility, HttpResponse> upload_visibility(const HttpRequest& request) {
  FERUNA_TRY(std::string text, request.required_header("x-feruna-visibility"));
  const std::optional<DeckVisibility> visibility = parse_deck_visibility(text);
  if (!visibility) return make_err(bad_request("unknown deck visibility"));
  return *visibility;
}

// Checks the declared lengths against each other, the body and the bundle size limit.
std::optional<HttpResponse> declared_length_refusal(const DeclaredBundle& content,
                                                    const DeclaredBundle& study_history,
                                                    uint64_t body_length,
                                                    const SyncLimits& limits) {
  // At least one bundle must be declared, so a request with no bundle headers stops here.
  if (!content.present() && !study_history.present()) {
    return bad_request(SyncInputError::upload_without_bundle().message());
  }
  const uint64_t content_length = content.length.value_or(0);
  const uint64_t study_length = study_history.length.value_or(0);
  // Guards the sum below against wrapping: without it, lengths of 2^63 and 2^63 would add to 0 and
  // match an empty body.
  if (content_length > UINT64_MAX - study_length) {
    return bad_request("declared sync payload lengths are too large");
  }
  // The declared lengths must add up exactly: content 100 and study history 50 need a 150-byte
  // body.
  if (content_length + study_length != body_length) {
    return bad_request("request body length does not match declared sync payload lengths");
  }
  // Content is checked first, so when both bundles exceed the limit the answer names content.
  if (content.present()) {
    if (auto refusal = bundle_size_refusal("content", content_length, limits)) return refusal;
  }
  if (study_history.present()) return bundle_size_refusal("study-history", study_length, limits);
  return std::nullopt;
}

// What the head declares, checked in order up to the bundle size limit.
struct DeclaredUpload {
  DeckVisibility visibility;
  DeclaredBundle content;
  DeclaredBundle study_history;
};

Result<DeclaredUpload, HttpResponse> declared_upload(const HttpRequest& request,
                                                     uint64_t body_length,
                                                     const SyncLimits& limits) {
  FERUNA_TRY(DeckVisibility visibility, upload_visibility(request));
  FERUNA_TRY(auto content, declared_bundle(request, "x-feruna-content-hash",
                                           "x-feruna-content-length", "content"));
  FERUNA_TRY(auto study_history, declared_bundle(request, "x-feruna-study-history-hash",
                                                 "x-feruna-study-history-length", "study-history"));
  if (auto refusal = declared_length_refusal(content, study_history, body_length, limits)) {
    return make_err(std::move(*refusal));
  }
  return DeclaredUpload{visibility, std::move(content), std::move(study_history)};
}

// The checks after the bundles': the owner identity, then the expected revision.
Result<UploadRequest, HttpResponse> request_without_bundles(std::string deck_uuid,
                                                            std::string owner_identity,
                                                            const HttpRequest& request,
                                                            DeckVisibility visibility) {
  // Even the authenticated owner identity must pass require_line, and its error answers 400.
  Result<std::string, SyncInputError> owner = require_line("owner_identity", owner_identity);
  if (!owner) return make_err(bad_request(owner.error().message()));
  FERUNA_TRY(std::optional<std::string> expected, expected_revision(request));
  UploadRequest upload;
  upload.deck_uuid = std::move(deck_uuid);
  upload.owner_identity = std::move(owner).value();
  upload.expected_revision = std::move(expected);
  upload.last_upload_device_name = device_name_header(request);
  upload.visibility = visibility;
  return upload;
}

// A streamed bundle checked as SyncBundle::create checks one in memory.
Result<std::optional<SpooledBundle>, HttpResponse> spooled_bundle(
    uint64_t length, std::string actual, const std::optional<std::string>& declared) {
  Result<std::string, SyncInputError> hash =
      checked_declared_hash(length, std::move(actual), declared);
  if (!hash) return make_err(bad_request(hash.error().message()));
  return std::optional<SpooledBundle>(SpooledBundle{std::move(hash).value(), length});
}

}  // namespace

Result<DeclaredUploadBody, HttpResponse> check_upload_headers(const HttpRequest& head,
                                                              uint64_t body_length,
                                                              const SyncLimits& limits) {
  FERUNA_TRY(DeclaredUpload declared, declared_upload(head, body_length, limits));
  // Content defaults to 0 bytes when undeclared, while study history stays optional, so an absent
  // study-history bundle differs from an empty one.
  return DeclaredUploadBody{declared.content.length.value_or(0), declared.study_history.length};
}

Result<StreamedUpload, HttpResponse> parse_streamed_upload(
    std::string deck_uuid, std::string owner_identity, const HttpRequest& head,
    uint64_t body_length, std::string content_hash, std::string study_history_hash,
    const SyncLimits& limits) {
  // The header checks run again with the bytes actually received as the body length, so a body
  // that ended short fails the length match.
  FERUNA_TRY(DeclaredUpload declared, declared_upload(head, body_length, limits));
  StreamedUpload streamed;
  const uint64_t content_length = declared.content.length.value_or(0);
  // Content becomes a bundle only with a nonzero length, while a declared study-history bundle is
  // checked at any length.
  if (content_length > 0) {
    FERUNA_TRY(streamed.content,
               spooled_bundle(content_length, std::move(content_hash), declared.content.hash));
  }
  if (declared.study_history.present()) {
    FERUNA_TRY(streamed.study_history,
               spooled_bundle(*declared.study_history.length, std::move(study_history_hash),
                              declared.study_history.hash));
  }
  // Headers declaring only a zero-length content bundle pass the header checks but are refused
  // here as an upload without a bundle.
  if (!streamed.content && !streamed.study_history) {
    return make_err(bad_request(SyncInputError::upload_without_bundle().message()));
  }
  // Owner and expected revision come after both bundles, so a hash mismatch is reported before
  // them.
  FERUNA_TRY(streamed.request,
             request_without_bundles(std::move(deck_uuid), std::move(owner_identity), head,
                                     declared.visibility));
  return streamed;
}

}  // namespace feruna
