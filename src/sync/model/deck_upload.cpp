/*
 * Answers questions about an UploadRequest whichever way its bundles arrived. When spooled is set,
 * only the spooled descriptions are consulted; otherwise the in-memory SyncBundles are.
 */
#include "sync/model/deck_upload.h"

namespace feruna {

bool keeps_study_history(const UploadRequest& request) {
  // A spooled request ignores study_history_bundle, even if that field is also set.
  return request.spooled ? request.spooled->study_history.has_value()
                         : request.study_history_bundle.has_value();
}

std::optional<std::string> study_history_hash(const UploadRequest& request) {
  if (request.spooled && request.spooled->study_history) {
    return request.spooled->study_history->hash;
  }
  if (request.study_history_bundle) return request.study_history_bundle->hash();
  return std::nullopt;
}

uint64_t content_bundle_length(const UploadRequest& request) {
  if (request.spooled) {
    // An absent bundle counts as 0 bytes, in both the spooled and the in-memory form.
    return request.spooled->content ? request.spooled->content->length : 0;
  }
  return request.content_bundle ? request.content_bundle->bytes().size() : 0;
}

uint64_t study_history_bundle_length(const UploadRequest& request) {
  if (request.spooled) {
    return request.spooled->study_history ? request.spooled->study_history->length : 0;
  }
  return request.study_history_bundle ? request.study_history_bundle->bytes().size() : 0;
}

}  // namespace feruna
