#include "api/upload_body.h"

#include <algorithm>

namespace feruna {

UploadBody::UploadBody(uint64_t content_length, bool keeps_study_history,
                       Result<UploadSpool, SyncServiceError> spool)
    : content_length_(content_length),
      keeps_study_history_(keeps_study_history),
      spool_(std::move(spool)),
      pipeline_([this](std::string_view bytes) { work(bytes); }) {}

void UploadBody::take(std::string_view bytes) {
  received_ += bytes.size();
  pipeline_.push(bytes);
}

std::string UploadBody::finish_content_hash() {
  pipeline_.finish();
  return content_hasher_.finish();
}

std::string UploadBody::finish_study_history_hash() {
  pipeline_.finish();
  return study_history_hasher_.finish();
}

Result<UploadSpool, SyncServiceError> UploadBody::take_spool() {
  pipeline_.finish();
  return std::move(*spool_);
}

void UploadBody::work(std::string_view bytes) {
  const uint64_t content_left = content_length_ - std::min(worked_, content_length_);
  const size_t split = static_cast<size_t>(std::min<uint64_t>(content_left, bytes.size()));
  worked_ += bytes.size();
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
  if (!*spool_) return;
  UploadSpool& file = spool_->value();
  if (kept || file.whole_body()) file.append(bytes);
}

}  // namespace feruna
