#pragma once
// UploadBody: the sink an upload's body streams into. Each bundle's bytes are hashed as they
// pass, and the store's spool takes the bytes it keeps, so that no body is held in memory.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "http/body_sink.h"
#include "sync/model/bundle_hasher.h"
#include "sync/model/sync_service_error.h"
#include "sync/model/upload_spool.h"

namespace feruna {

class UploadBody final : public BodySink {
 public:
  // For a body of the content bundle's `content_length` bytes then, when `keeps_study_history`,
  // the study-history bundle's. `spool` is where the store wants the bytes; when it could not
  // be opened, its error waits for the handler and the bytes are only hashed.
  UploadBody(uint64_t content_length, bool keeps_study_history,
             Result<UploadSpool, SyncServiceError> spool);

  // Hashes the bytes and spools those the spool takes: the kept bundle's, or all of them
  // for a spool of the whole body.
  void take(std::string_view bytes) override;

  // Bytes taken so far.
  uint64_t received() const { return received_; }
  // bundle_hash of the content bundle's bytes and of the study-history bundle's; each may be
  // asked once, after the body.
  std::string finish_content_hash() { return content_hasher_.finish(); }
  std::string finish_study_history_hash() { return study_history_hasher_.finish(); }
  // The spool, or why there is none; may be asked once.
  Result<UploadSpool, SyncServiceError> take_spool() { return std::move(*spool_); }

 private:
  void spool(std::string_view bytes, bool kept);

  uint64_t content_length_;
  bool keeps_study_history_;
  std::optional<Result<UploadSpool, SyncServiceError>> spool_;
  uint64_t received_ = 0;
  BundleHasher content_hasher_;
  BundleHasher study_history_hasher_;
};

}  // namespace feruna
