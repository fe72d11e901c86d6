/*
 * Splits the streamed body at content_length. Bytes before that point feed the content hasher, and
 * bytes after it feed the study-history hasher. Each part reaches the spool only when its bundle
 * is kept or the spool takes the whole body.
 */
#include "api/upload_body.h"

#include <algorithm>

namespace feruna {

UploadBody::UploadBody(uint64_t content_length, bool keeps_study_history,
                       Result<UploadSpool, SyncServiceError> spool)
    : content_length_(content_length),
      keeps_study_history_(keeps_study_history),
      spool_(std::move(spool)) {}

void UploadBody::take(std::string_view bytes) {
  // The min keeps the subtraction from wrapping once received_ passes content_length_. With
  // content_length 10, 8 bytes received and a 5-byte chunk, 2 bytes go to content and 3 to study
  // history.
  const uint64_t content_left = content_length_ - std::min(received_, content_length_);
  const size_t split = static_cast<size_t>(std::min<uint64_t>(content_left, bytes.size()));
  received_ += bytes.size();
  if (split > 0) {
    const std::string_view content = bytes.substr(0, split);
    content_hasher_.update(content);
    spool(content, !keeps_study_history_);
  }
  if (split < bytes.size()) {
    const std::string_view study_history = bytes.substr(split);
    study_history_hasher_.update(study_history);
    spool(study_history, true);
  }
}

void UploadBody::spool(std::string_view bytes, bool kept) {
  // A spool that failed to open leaves only the hashing.
  if (!*spool_) return;
  UploadSpool& file = spool_->value();
  if (kept || file.whole_body()) file.append(bytes);
}

}  // namespace feruna
