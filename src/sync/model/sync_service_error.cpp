/*
 * Builds the error a handler gets from a store call, renders its display text and reduces a store
 * error to it. Busy and Internal keep a log reason apart from the message, so the log can hold
 * full paths while the client text is the store's public text. The two refused kinds keep only
 * their AccessRefusal and rebuild their text through SyncStoreError, so both layers print the same
 * words. reduce_store_error lets through at most the one kind the caller names and turns
 * everything else into Internal.
 */
#include "sync/model/sync_service_error.h"

namespace feruna {

SyncServiceError SyncServiceError::busy(std::string log_reason) {
  SyncServiceError error(Kind::Busy);
  error.log_reason_ = std::move(log_reason);
  return error;
}

SyncServiceError SyncServiceError::internal(std::string message, std::string log_reason) {
  SyncServiceError error(Kind::Internal);
  error.internal_message_ = std::move(message);
  error.log_reason_ = std::move(log_reason);
  return error;
}

std::string SyncServiceError::log_reason() const {
  // An empty reason falls back to message(), so errors built without one, such as
  // state_unavailable, still log a text.
  return log_reason_.empty() ? message() : log_reason_;
}

bool SyncServiceError::operator==(const SyncServiceError& other) const {
  return kind_ == other.kind_ && internal_message_ == other.internal_message_ &&
         refusal_ == other.refusal_ && payload_ == other.payload_;
}

SyncServiceError SyncServiceError::state_unavailable() {
  return internal("sync state is unavailable");
}

SyncServiceError SyncServiceError::auth(SyncAuthError auth_error) {
  SyncServiceError error(Kind::Auth);
  error.payload_ = std::move(auth_error);
  return error;
}

SyncServiceError SyncServiceError::upload_rejected(UploadRejection rejection) {
  SyncServiceError error(Kind::UploadRejected);
  error.payload_ = std::move(rejection);
  return error;
}

SyncServiceError SyncServiceError::download_refused(AccessRefusal refusal) {
  SyncServiceError error(Kind::DownloadRefused);
  error.refusal_ = refusal;
  return error;
}

SyncServiceError SyncServiceError::delete_refused(AccessRefusal refusal) {
  SyncServiceError error(Kind::DeleteRefused);
  error.refusal_ = refusal;
  return error;
}

std::string SyncServiceError::message() const {
  switch (kind_) {
    case Kind::Busy:
      return "sync storage is temporarily busy; another upload or maintenance operation may "
             "be in progress";
    case Kind::Internal:
      return internal_message_;
    case Kind::Auth:
      return std::get<SyncAuthError>(payload_).message();
    case Kind::UploadRejected:
      return std::get<UploadRejection>(payload_).message();
    case Kind::DownloadRefused:
      // Builds a temporary store error only to reuse its wording. For example, a NotFound refusal
      // prints "remote deck was not found" for either refused kind.
      return SyncStoreError::download_refused(refusal_).message();
    case Kind::DeleteRefused:
      return SyncStoreError::delete_refused(refusal_).message();
  }
  return {};
}

namespace {

bool passes_through(SyncStoreError::Kind kind, PassThrough pass_through) {
  using K = SyncStoreError::Kind;
  switch (pass_through) {
    case PassThrough::Nothing:
      return false;
    case PassThrough::Auth:
      return kind == K::Auth;
    case PassThrough::UploadRejected:
      return kind == K::UploadRejected;
    case PassThrough::DownloadRefused:
      return kind == K::DownloadRefused;
    case PassThrough::DeleteRefused:
      return kind == K::DeleteRefused;
  }
  return false;
}

}  // namespace

SyncServiceError reduce_store_error(const SyncStoreError& error, PassThrough pass_through) {
  // Busy is checked first, so a busy database error becomes Busy whatever pass-through the caller
  // chose.
  if (error.is_busy()) return SyncServiceError::busy(error.message());
  // Any kind not chosen for pass-through becomes Internal. The client gets the directory-stripped
  // public text, and the full message is kept as the log reason.
  if (!passes_through(error.kind(), pass_through)) {
    return SyncServiceError::internal(error.public_message(), error.message());
  }
  switch (error.kind()) {
    case SyncStoreError::Kind::Auth:
      // Dereferenced without a check. A store error of kind Auth or UploadRejected is built only
      // by the factory that sets the matching payload.
      return SyncServiceError::auth(*error.auth_error());
    case SyncStoreError::Kind::UploadRejected:
      return SyncServiceError::upload_rejected(*error.upload_rejection());
    case SyncStoreError::Kind::DownloadRefused:
      return SyncServiceError::download_refused(error.refusal());
    case SyncStoreError::Kind::DeleteRefused:
      return SyncServiceError::delete_refused(error.refusal());
    // passes_through never selects these kinds, so they are not reached here; the return below
    // covers them anyway.
    case SyncStoreError::Kind::Io:
    case SyncStoreError::Kind::Database:
    case SyncStoreError::Kind::InvalidMetadata:
    case SyncStoreError::Kind::Input:
      break;
  }
  return SyncServiceError::internal(error.public_message(), error.message());
}

}  // namespace feruna
