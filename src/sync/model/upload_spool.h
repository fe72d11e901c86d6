#pragma once
// UploadSpool: the file an upload's body goes to while it arrives, so that no connection
// holds a body in memory. A store opens it before the body is read (DeckRepository::
// open_upload_spool) and consumes it in upload_deck; whatever is not kept by then is
// removed when the spool is destroyed, so a refused or interrupted upload leaves no file.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/unique_fd.h"
#include "sync/model/sync_store_error.h"

namespace feruna {

class UploadSpool {
 public:
  // Removes the spool's file from wherever its store put it; never fails.
  using Discard = std::function<void()>;

  // Takes `file`, open for reading and writing and empty. `name` is what the store calls the
  // file (empty for a file without a name), `path` names it in errors. With `whole_body` the
  // spool takes every body byte, else only the bytes of the bundle the upload keeps.
  UploadSpool(UniqueFd file, std::string name, std::string path, bool whole_body, Discard discard);

  // A file without a name in the system's temporary directory ($TMPDIR, else /tmp), so that
  // nothing is left behind however the process ends. Io "could not create sync server upload
  // spool file".
  static Result<UploadSpool, SyncStoreError> unnamed(bool whole_body);

  UploadSpool(UploadSpool&& other) noexcept;
  // Discards this spool's file unless kept, then takes the other's.
  UploadSpool& operator=(UploadSpool&& other) noexcept;
  UploadSpool(const UploadSpool&) = delete;
  UploadSpool& operator=(const UploadSpool&) = delete;
  // Discards the file unless kept.
  ~UploadSpool();

  // Appends `bytes`. After the first failed write the spool drops what follows and keeps
  // the failure for written().
  void append(std::string_view bytes);
  // Io "could not write sync server temporary bundle file" with the first failed write's
  // error; else Unit.
  Result<Unit, SyncStoreError> written() const;
  // Flushes the file to stable storage. Io "could not write sync server temporary bundle
  // file".
  Result<Unit, SyncStoreError> flush() const;

  int fd() const { return file_.get(); }
  uint64_t size() const { return size_; }
  const std::string& name() const { return name_; }
  bool whole_body() const { return whole_body_; }

  // The store has given the file its final name: nothing is discarded any more.
  void keep() { discard_ = nullptr; }

 private:
  void discard();

  UniqueFd file_;
  std::string name_;
  std::string path_;
  bool whole_body_;
  Discard discard_;
  uint64_t size_ = 0;
  std::optional<int> failure_;  // errno of the first failed write
};

}  // namespace feruna
