/*
 * Builds the store's errors and renders each one twice: as a full text for the log and as a
 * reduced text for clients. One kind tag decides which shared fields are filled. Io uses text,
 * path and OS error; Database and InvalidMetadata use text; the two refused kinds use a refusal;
 * rejection, input and auth errors use a variant payload. busy_database is an ordinary Database
 * error plus a flag, so it renders the same while reduce_store_error can still tell it apart.
 */
#include "sync/model/sync_store_error.h"

#include <cstring>

#include "sync/model/public_error_text.h"

namespace feruna {

SyncStoreError SyncStoreError::io(std::string context, std::string path, std::string os_error) {
  SyncStoreError error(Kind::Io);
  error.text_ = std::move(context);
  error.path_ = std::move(path);
  error.os_error_ = std::move(os_error);
  return error;
}

SyncStoreError SyncStoreError::io_errno(std::string context, std::string path, int errno_value) {
  // strerror's result is copied into a std::string at once, because its buffer may be overwritten
  // by a later call.
  return io(std::move(context), std::move(path), std::strerror(errno_value));
}

SyncStoreError SyncStoreError::database(std::string message) {
  SyncStoreError error(Kind::Database);
  error.text_ = std::move(message);
  return error;
}

SyncStoreError SyncStoreError::busy_database(std::string message) {
  SyncStoreError error = database(std::move(message));
  error.busy_ = true;
  return error;
}

SyncStoreError SyncStoreError::invalid_metadata(std::string message) {
  SyncStoreError error(Kind::InvalidMetadata);
  error.text_ = std::move(message);
  return error;
}

SyncStoreError SyncStoreError::upload_rejected(UploadRejection rejection) {
  SyncStoreError error(Kind::UploadRejected);
  error.payload_ = std::move(rejection);
  return error;
}

SyncStoreError SyncStoreError::download_refused(AccessRefusal refusal) {
  SyncStoreError error(Kind::DownloadRefused);
  error.refusal_ = refusal;
  return error;
}

SyncStoreError SyncStoreError::delete_refused(AccessRefusal refusal) {
  SyncStoreError error(Kind::DeleteRefused);
  error.refusal_ = refusal;
  return error;
}

SyncStoreError SyncStoreError::input(SyncInputError input_error) {
  SyncStoreError error(Kind::Input);
  error.payload_ = std::move(input_error);
  return error;
}

SyncStoreError SyncStoreError::auth(SyncAuthError auth_error) {
  SyncStoreError error(Kind::Auth);
  error.payload_ = std::move(auth_error);
  return error;
}

std::string SyncStoreError::message() const {
  const bool refused = kind_ == Kind::DownloadRefused || kind_ == Kind::DeleteRefused;
  // The NotFound check comes before the switch, so both refused kinds share one text; any other
  // refusal reaches its own per-kind sentence.
  if (refused && refusal_ == AccessRefusal::NotFound) return "remote deck was not found";
  switch (kind_) {
    case Kind::Io:
      // For example, context "could not open", path "/srv/data/a.db" and error "No such file" give
      // "could not open: /srv/data/a.db: No such file".
      return text_ + ": " + path_ + ": " + os_error_;
    case Kind::Database:
      return "sync server database error: " + text_;
    case Kind::InvalidMetadata:
      return "invalid sync server metadata: " + text_;
    case Kind::UploadRejected:
      return std::get<UploadRejection>(payload_).message();
    case Kind::DownloadRefused:
      return "sync download is not allowed";
    case Kind::DeleteRefused:
      return "sync deletion is not allowed";
    case Kind::Input:
      return std::get<SyncInputError>(payload_).message();
    case Kind::Auth:
      return std::get<SyncAuthError>(payload_).message();
  }
  return {};
}

std::string SyncStoreError::public_message() const {
  switch (kind_) {
    case Kind::Io:
      // Each part is reduced on its own. The path keeps only its last component, so
      // "/srv/data/a.db" becomes "a.db".
      return without_directories(text_) + ": " + std::string(last_path_component(path_)) + ": " +
             without_directories(os_error_);
    case Kind::Database:
    case Kind::InvalidMetadata:
      // Strips the whole rendered text, so a path inside the database's own message loses its
      // directories too.
      return without_directories(message());
    case Kind::UploadRejected:
    case Kind::DownloadRefused:
    case Kind::DeleteRefused:
    case Kind::Input:
    case Kind::Auth:
      break;
  }
  // These kinds return message() unchanged as their public text.
  return message();
}

}  // namespace feruna
