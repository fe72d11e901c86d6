#pragma once
// check_upload_bundle: what every persistent store learns from the bundle an upload keeps
// before it touches its storage.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/read_progress.h"
#include "base/result.h"
#include "sync/model/deck_metadata.h"
#include "sync/model/sync_limits.h"
#include "sync/model/upload_rejection.h"

namespace feruna {

struct CheckedUploadBundle {
  std::string content_hash;     // of the content-only bundle (content_only_bundle_digest)
  uint64_t content_length = 0;  // its byte count
  DeckMetadata metadata;
};

// validate_bundle's refusal first; then the content-only hash and length, a derivation failure as
// InvalidBundle with the derivation's message. `kept` is the bundle the upload stores.
// `kept` is read as a view that stays alive and unchanged during the call (a memory map will
// do), with its bundle_hash and whether it is a study-history bundle. Both readings report
// their progress to `progress` (when given).
Result<CheckedUploadBundle, UploadRejection> check_upload_bundle(std::string_view kept,
                                                                 const std::string& kept_hash,
                                                                 bool includes_review_database,
                                                                 const SyncLimits& limits,
                                                                 ReadProgress* progress = nullptr);

}  // namespace feruna
