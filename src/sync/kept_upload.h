#pragma once
// KeptUpload: the bytes of the bundle an upload keeps, wherever the request holds them: in
// memory, or in its spool, read through a TrimmedMapping whose readers report their progress
// so that walking them does not keep the whole file resident.

#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/trimmed_mapping.h"
#include "sync/model/deck_upload.h"
#include "sync/model/sync_store_error.h"

namespace feruna {

class KeptUpload {
 public:
  // The kept bundle of `request`, which must outlive the view. Failures: Input "sync upload
  // must include a content or study-history bundle"; the spool's written() failure; Io
  // "could not read sync server temporary bundle file" when the spool cannot be mapped.
  static Result<KeptUpload, SyncStoreError> open(const UploadRequest& request);

  // The archive: never empty, valid while this lives.
  std::string_view bytes() const { return bytes_; }
  // bundle_hash(bytes()).
  const std::string& hash() const { return hash_; }
  bool study_history() const { return study_history_; }
  // Where readers of bytes() report their progress; null for a bundle in memory.
  ReadProgress* progress() const { return mapping_.get(); }

 private:
  KeptUpload(std::unique_ptr<TrimmedMapping> mapping, std::string_view bytes, std::string hash,
             bool study_history)
      : mapping_(std::move(mapping)),
        bytes_(bytes),
        hash_(std::move(hash)),
        study_history_(study_history) {}

  std::unique_ptr<TrimmedMapping> mapping_;  // null for a bundle in memory
  std::string_view bytes_;
  std::string hash_;
  bool study_history_;
};

// A spooled request turned into one whose bundles are in memory, read back from the spool
// (for a store that keeps bundles in memory; its spool holds the whole body). A request in
// memory comes back unchanged. Failures: those of KeptUpload::open.
Result<UploadRequest, SyncStoreError> read_spooled_body(UploadRequest request);

}  // namespace feruna
