#include "sync/bundle/served_download_bundle.h"

#include "sync/bundle/content_only_bundle.h"

namespace feruna {

Result<SyncBundle, SyncStoreError> served_download_bundle(SyncBundle kept, bool content_only) {
  if (!content_only || !kept.includes_review_database()) return kept;
  return content_only_download_bundle(kept.bytes());
}

Result<SyncBundle, SyncStoreError> content_only_download_bundle(
    std::string_view study_history, std::optional<std::string> known_hash) {
  auto derived = known_hash ? derive_content_only_bundle(study_history, std::move(*known_hash))
                            : derive_content_only_bundle(study_history);
  if (!derived) return make_err(SyncStoreError::invalid_metadata(derived.error().message()));
  return std::move(derived).value();
}

}  // namespace feruna
