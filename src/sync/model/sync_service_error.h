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

  static SyncServiceError busy();
  static SyncServiceError internal(std::string message);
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

  bool operator==(const SyncServiceError&) const = default;

 private:
  explicit SyncServiceError(Kind kind) : kind_(kind) {}

  Kind kind_;
  std::string internal_message_;
  AccessRefusal refusal_ = AccessRefusal::NotFound;
  std::variant<std::monostate, UploadRejection, SyncAuthError> payload_;
};

// The one store-error kind an operation hands through to its caller unchanged.
enum class PassThrough { Nothing, Auth, UploadRejected, DownloadRefused, DeleteRefused };

// Busy for a Database error whose primary code is SQLITE_BUSY or SQLITE_LOCKED; the
// error itself when its kind is the one passed through; Internal(display text) otherwise.
SyncServiceError reduce_store_error(const SyncStoreError& error, PassThrough pass_through);

}  // namespace feruna
