#include "sync/bundle/checked_upload_bundle.h"

#include "sync/bundle/bundle_validation.h"
#include "sync/bundle/content_only_bundle.h"

namespace feruna {

Result<CheckedUploadBundle, UploadRejection> check_upload_bundle(std::string_view kept,
                                                                 const std::string& kept_hash,
                                                                 bool includes_review_database,
                                                                 const SyncLimits& limits,
                                                                 ReadProgress* progress) {
  FERUNA_TRY(auto metadata, validate_bundle(kept, includes_review_database, limits, progress));
  // Only the hash of the content-only bundle is kept: it is not held, just hashed as written.
  auto content_hash = includes_review_database ? content_only_bundle_hash(kept, progress)
                                               : Result<std::string, DeriveError>(kept_hash);
  if (!content_hash)
    return make_err(UploadRejection::invalid_bundle(content_hash.error().message()));
  return CheckedUploadBundle{std::move(content_hash).value(), std::move(metadata)};
}

}  // namespace feruna
