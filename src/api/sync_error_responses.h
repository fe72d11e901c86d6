#pragma once
// The one place where store errors become HTTP answers, so that the same failure always
// gets the same status and text. All answers are text responses except the revision
// conflict, which is JSON.

#include <optional>
#include <string>

#include "http/http_response.h"
#include "sync/model/sync_service_error.h"

namespace feruna {

// 503 "sync storage is temporarily busy; another upload or maintenance operation may be in
// progress" with "retry-after: 15".
HttpResponse busy_response();

// Every Busy and Internal answer below carries the error's log_reason() for the server's
// log (HttpResponse::log_reason).

// For account, login and session operations: Busy 503; Internal 500 with its message;
// the rate-limit Auth error 429 with its detail alone; any other Auth error 400 with its
// display text.
HttpResponse auth_error_response(const SyncServiceError& error);

// For upload_deck: RevisionConflict 409 JSON (revision_conflict_body); OwnerMismatch,
// ReservedForAnotherOwner, Retired and QuotaExceeded 403 with their texts; InvalidBundle
// 400 with its bare message; Busy 503; Internal 500 with its message.
HttpResponse upload_error_response(const SyncServiceError& error);

// For download_deck and get_public_deck: NotAllowed 403 "sync download is not allowed",
// NotFound 404 "remote deck was not found", Busy 503, Internal 500 with its message.
HttpResponse download_error_response(const SyncServiceError& error);

// For delete_deck: NotAllowed 403 "sync deletion is not allowed", NotFound 404
// "remote deck was not found", Busy 503, Internal 500 with its message.
HttpResponse delete_error_response(const SyncServiceError& error);

// For the deck listings and the quota, which only read: every failure, Busy included, 500
// with its message.
HttpResponse read_error_response(const SyncServiceError& error);

// {"error":"revision_conflict","message":"remote revision conflict: expected {expected},
// found {found}","expected_revision":...,"actual_revision":...}; an absent side is the word
// none in the message and null as its member.
std::string revision_conflict_body(const std::optional<std::string>& expected,
                                   const std::optional<std::string>& found);

}  // namespace feruna
