#pragma once
// SyncServiceError: what a handler receives from a store call, and the rules that reduce a
// SyncStoreError to it.

#include <string>
#include <variant>

#include "sync/model/access_refusal.h"
#include "sync/model/sync_auth_error.h"
#include "sync/model/sync_store_error.h"
#include "sync/model/upload_rejection.h"

namespace feruna {

class SyncServiceError {
 public:
  enum class Kind {
    Busy,             // "sync storage is temporarily busy; another upload or maintenance
                      //  operation may be in progress"
    Internal,         // its message
    Auth,             // the SyncAuthError's text
    UploadRejected,   // the UploadRejection's text
    DownloadRefused,  // as SyncStoreError::DownloadRefused
    DeleteRefused,    // as SyncStoreError::DeleteRefused
  };

  // `log_reason`: the full failure for the server's log (see log_reason()).
  static SyncServiceError busy(std::string log_reason = {});
  static SyncServiceError internal(std::string message, std::string log_reason = {});
  // Internal("sync state is unavailable"): the memory store's lock is poisoned.
  static SyncServiceError state_unavailable();
  static SyncServiceError auth(SyncAuthError error);
  static SyncServiceError upload_rejected(UploadRejection rejection);
  static SyncServiceError download_refused(AccessRefusal refusal);
  static SyncServiceError delete_refused(AccessRefusal refusal);

  Kind kind() const { return kind_; }
  // DownloadRefused and DeleteRefused.
  AccessRefusal refusal() const { return refusal_; }
  const UploadRejection* upload_rejection() const {
    return std::get_if<UploadRejection>(&payload_);
  }
  const SyncAuthError* auth_error() const { return std::get_if<SyncAuthError>(&payload_); }
  std::string message() const;
  // Why a Busy or Internal error happened, for the server's log only: the store error's
  // whole text (paths included) where it came from one, else the message.
  std::string log_reason() const;

  // The log reason is not compared: the same failure is the same answer.
  bool operator==(const SyncServiceError& other) const;

 private:
  explicit SyncServiceError(Kind kind) : kind_(kind) {}

  Kind kind_;
  std::string internal_message_;
  std::string log_reason_;
  AccessRefusal refusal_ = AccessRefusal::NotFound;
  std::variant<std::monostate, UploadRejection, SyncAuthError> payload_;
};

// The one store-error kind an operation hands through to its caller unchanged.
enum class PassThrough { Nothing, Auth, UploadRejected, DownloadRefused, DeleteRefused };

// Busy for a Database error whose primary code is SQLITE_BUSY or SQLITE_LOCKED; the
// error itself when its kind is the one passed through; Internal(public_message())
// otherwise. Busy and Internal keep the store error's message() as their log reason.
SyncServiceError reduce_store_error(const SyncStoreError& error, PassThrough pass_through);

}  // namespace feruna
