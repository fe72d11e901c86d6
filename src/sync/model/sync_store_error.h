#pragma once
// SyncStoreError: the error of every store operation, with one fixed display text per kind.

#include <string>
#include <variant>

#include "sync/model/access_refusal.h"
#include "sync/model/sync_auth_error.h"
#include "sync/model/sync_input_error.h"
#include "sync/model/upload_rejection.h"

namespace feruna {

class SyncStoreError {
 public:
  enum class Kind {
    Io,               // "{context}: {path}: {error}"
    Database,         // "sync server database error: {error}"
    InvalidMetadata,  // "invalid sync server metadata: {message}"
    UploadRejected,   // the UploadRejection's text
    DownloadRefused,  // "sync download is not allowed" / "remote deck was not found"
    DeleteRefused,    // "sync deletion is not allowed" / "remote deck was not found"
    Input,            // the SyncInputError's text
    Auth,             // the SyncAuthError's text
  };

  static SyncStoreError io(std::string context, std::string path, std::string os_error);
  // Io with the operating system's description of errno_value.
  static SyncStoreError io_errno(std::string context, std::string path, int errno_value);
  // A database failure; message is the database's error text. Each store judges its own
  // failures: database() for one that trying again would not cure, busy_database() for a
  // transient one (a lock or connection wait that ran out), which is reduced to Busy.
  static SyncStoreError database(std::string message);
  static SyncStoreError busy_database(std::string message);
  static SyncStoreError invalid_metadata(std::string message);
  static SyncStoreError upload_rejected(UploadRejection rejection);
  static SyncStoreError download_refused(AccessRefusal refusal);
  static SyncStoreError delete_refused(AccessRefusal refusal);
  static SyncStoreError input(SyncInputError error);
  static SyncStoreError auth(SyncAuthError error);

  Kind kind() const { return kind_; }
  // Io: the context; InvalidMetadata: the message; Database: the database's text.
  const std::string& text() const { return text_; }
  // Io: the path concerned.
  const std::string& path() const { return path_; }
  // Io: the operating system's error text.
  const std::string& os_error() const { return os_error_; }
  // True for busy_database.
  bool is_busy() const { return busy_; }
  // DownloadRefused and DeleteRefused.
  AccessRefusal refusal() const { return refusal_; }
  const UploadRejection* upload_rejection() const {
    return std::get_if<UploadRejection>(&payload_);
  }
  const SyncInputError* input_error() const { return std::get_if<SyncInputError>(&payload_); }
  const SyncAuthError* auth_error() const { return std::get_if<SyncAuthError>(&payload_); }

  std::string message() const;
  // message() as anonymous clients may see it: an Io error names only the last component
  // of its path, and Database, InvalidMetadata and Io texts lose the directories of any
  // path they hold (without_directories). The log gets message().
  std::string public_message() const;

  bool operator==(const SyncStoreError&) const = default;

 private:
  using Payload = std::variant<std::monostate, UploadRejection, SyncInputError, SyncAuthError>;

  explicit SyncStoreError(Kind kind) : kind_(kind) {}

  Kind kind_;
  std::string text_;
  std::string path_;
  std::string os_error_;
  bool busy_ = false;
  AccessRefusal refusal_ = AccessRefusal::NotFound;
  Payload payload_;
};

}  // namespace feruna
