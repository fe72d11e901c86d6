/*
 * Checks how SyncServiceError values become HTTP responses for the auth, upload, download, delete
 * and read paths, and how revision_conflict_body builds its JSON. Busy storage gives 503 with
 * retry-after on every path except reads, which give 500 with the same text. Most other errors
 * carry their message verbatim as a plain-text body. The expected responses are built by hand
 * through text_response and json_response and compared whole.
 */
#include "api/sync_error_responses.h"

#include <gtest/gtest.h>

namespace feruna {
namespace {

// 92 bytes long, which is the Content-Length in the serialized check.
constexpr const char* kBusyText =
    "sync storage is temporarily busy; another upload or maintenance operation may be in "
    "progress";

// The expected busy answer: 503, this text and retry-after 15.
HttpResponse busy() {
  HttpResponse response = text_response(ResponseStatus::ServiceUnavailable, kBusyText);
  response.set_header("retry-after", "15");
  return response;
}

HttpResponse text(ResponseStatus status, const char* body) { return text_response(status, body); }

// Content-Length and Connection: close come first, then the lowercase headers in the order shown,
// then the body.
TEST(SyncErrorResponses, BusyCarriesRetryAfter) {
  const HttpResponse response = busy_response();
  EXPECT_EQ(response, busy());
  EXPECT_EQ(serialize(response),
            std::string("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 92\r\n"
                        "Connection: close\r\ncache-control: no-store\r\n"
                        "content-type: text/plain; charset=utf-8\r\nretry-after: 15\r\n\r\n") +
                kBusyText);
}

// A rate-limit message becomes a 429 body verbatim, and input errors give a 400 with a
// field-specific text. A failing case is labelled with the error's own message.
TEST(SyncErrorResponses, AuthMapping) {
  const struct {
    SyncServiceError error;
    HttpResponse expected;
  } cases[] = {
      {SyncServiceError::busy(), busy()},
      {SyncServiceError::state_unavailable(),
       text(ResponseStatus::InternalServerError, "sync state is unavailable")},
      {SyncServiceError::auth(SyncAuthError::rate_limited("try again in 10 minutes")),
       text(ResponseStatus::TooManyRequests, "try again in 10 minutes")},
      {SyncServiceError::auth(SyncAuthError::bearer_token_whitespace()),
       text(ResponseStatus::BadRequest, "sync auth bearer token must not contain whitespace")},
      {SyncServiceError::auth(SyncAuthError::input(SyncInputError::empty_field("owner_identity"))),
       text(ResponseStatus::BadRequest, "owner_identity must not be empty")},
  };
  for (const auto& c : cases)
    EXPECT_EQ(auth_error_response(c.error), c.expected) << c.error.message();
}

// Only a revision conflict gives a JSON body, with 409. The ownership, reservation, retirement and
// quota rejections give 403; the quota text is prefixed with "sync upload quota exceeded: ". An
// invalid bundle gives 400 with its own message, and an internal error gives 500 with its message.
TEST(SyncErrorResponses, UploadMapping) {
  const struct {
    SyncServiceError error;
    HttpResponse expected;
  } cases[] = {
      {SyncServiceError::upload_rejected(UploadRejection::revision_conflict("1", "2")),
       json_response(ResponseStatus::Conflict,
                     R"({"error":"revision_conflict","message":"remote revision conflict: )"
                     R"(expected 1, found 2","expected_revision":"1","actual_revision":"2"})")},
      {SyncServiceError::upload_rejected(UploadRejection::owner_mismatch()),
       text(ResponseStatus::Forbidden, "sync upload is not allowed for this owner")},
      {SyncServiceError::upload_rejected(UploadRejection::reserved_for_another_owner()),
       text(ResponseStatus::Forbidden,
            "sync upload is not allowed because this deck UUID is reserved for another owner")},
      {SyncServiceError::upload_rejected(UploadRejection::retired()),
       text(ResponseStatus::Forbidden,
            "sync upload is not allowed because this deck UUID has been retired")},
      {SyncServiceError::upload_rejected(UploadRejection::quota_exceeded("owner has 3 decks")),
       text(ResponseStatus::Forbidden, "sync upload quota exceeded: owner has 3 decks")},
      {SyncServiceError::upload_rejected(UploadRejection::invalid_bundle("bundle has no deck")),
       text(ResponseStatus::BadRequest, "bundle has no deck")},
      {SyncServiceError::busy(), busy()},
      {SyncServiceError::internal("sync server database error: disk I/O error"),
       text(ResponseStatus::InternalServerError, "sync server database error: disk I/O error")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(upload_error_response(c.error), c.expected) << c.error.message();
  }
}

// NotAllowed gives 403 with a path-specific text. NotFound gives 404 with the same text on both
// paths.
TEST(SyncErrorResponses, DownloadAndDeleteMappings) {
  EXPECT_EQ(download_error_response(SyncServiceError::download_refused(AccessRefusal::NotAllowed)),
            text(ResponseStatus::Forbidden, "sync download is not allowed"));
  EXPECT_EQ(download_error_response(SyncServiceError::download_refused(AccessRefusal::NotFound)),
            text(ResponseStatus::NotFound, "remote deck was not found"));
  EXPECT_EQ(delete_error_response(SyncServiceError::delete_refused(AccessRefusal::NotAllowed)),
            text(ResponseStatus::Forbidden, "sync deletion is not allowed"));
  EXPECT_EQ(delete_error_response(SyncServiceError::delete_refused(AccessRefusal::NotFound)),
            text(ResponseStatus::NotFound, "remote deck was not found"));
  // Both mappings have one signature, so auto deduces a single function-pointer type for the list.
  for (auto mapping : {download_error_response, delete_error_response}) {
    EXPECT_EQ(mapping(SyncServiceError::busy()), busy());
    EXPECT_EQ(mapping(SyncServiceError::state_unavailable()),
              text(ResponseStatus::InternalServerError, "sync state is unavailable"));
  }
}

// On reads, busy storage becomes 500 with the busy text and no retry-after.
TEST(SyncErrorResponses, ReadFailuresAreInternalEvenWhenBusy) {
  EXPECT_EQ(read_error_response(SyncServiceError::busy()),
            text(ResponseStatus::InternalServerError, kBusyText));
  EXPECT_EQ(read_error_response(SyncServiceError::internal("sync server database error: x")),
            text(ResponseStatus::InternalServerError, "sync server database error: x"));
}

// An absent side reads "none" in the message and null in its own field.
TEST(RevisionConflictBody, AbsentSidesAreNoneAndNull) {
  EXPECT_EQ(revision_conflict_body(std::nullopt, "2"),
            R"({"error":"revision_conflict","message":"remote revision conflict: expected none, )"
            R"(found 2","expected_revision":null,"actual_revision":"2"})");
  EXPECT_EQ(revision_conflict_body("1", std::nullopt),
            R"({"error":"revision_conflict","message":"remote revision conflict: expected 1, )"
            R"(found none","expected_revision":"1","actual_revision":null})");
}

TEST(RevisionConflictBody, EscapesTheClientsExpectedRevision) {
  EXPECT_EQ(
      revision_conflict_body("a\"b\\c\x01", "3"),
      R"({"error":"revision_conflict","message":"remote revision conflict: expected )"
      R"(a\"b\\c\u0001, found 3","expected_revision":"a\"b\\c\u0001","actual_revision":"3"})");
}

}  // namespace
}  // namespace feruna
