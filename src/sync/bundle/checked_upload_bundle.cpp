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
  // Only the hash and length of the content-only bundle are kept: it is not held, just hashed
  // and counted as written.
  auto digest =
      includes_review_database
          ? content_only_bundle_digest(kept, progress)
          : Result<ContentOnlyDigest, DeriveError>(ContentOnlyDigest{kept_hash, kept.size()});
  if (!digest) return make_err(UploadRejection::invalid_bundle(digest.error().message()));
  return CheckedUploadBundle{std::move(digest->hash), digest->length, std::move(metadata)};
}

}  // namespace feruna
