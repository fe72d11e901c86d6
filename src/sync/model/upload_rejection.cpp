/*
 * Builds the reasons an upload is refused and renders each as its display sentence. Only
 * QuotaExceeded and InvalidBundle carry detail text, and only RevisionConflict carries the two
 * revisions.
 */
#include "sync/model/upload_rejection.h"

namespace feruna {

UploadRejection UploadRejection::revision_conflict(std::optional<std::string> expected,
                                                   std::optional<std::string> found) {
  return UploadRejection(Kind::RevisionConflict, {}, std::move(expected), std::move(found));
}

UploadRejection UploadRejection::owner_mismatch() {
  return UploadRejection(Kind::OwnerMismatch, {}, {}, {});
}

UploadRejection UploadRejection::reserved_for_another_owner() {
  return UploadRejection(Kind::ReservedForAnotherOwner, {}, {}, {});
}

UploadRejection UploadRejection::retired() { return UploadRejection(Kind::Retired, {}, {}, {}); }

UploadRejection UploadRejection::quota_exceeded(std::string message) {
  return UploadRejection(Kind::QuotaExceeded, std::move(message), {}, {});
}

UploadRejection UploadRejection::invalid_bundle(std::string message) {
  return UploadRejection(Kind::InvalidBundle, std::move(message), {}, {});
}

std::string UploadRejection::message() const {
  switch (kind_) {
    case Kind::RevisionConflict:
      // For example, an absent expected revision with found "r7" gives "remote revision conflict:
      // expected none, found r7".
      return "remote revision conflict: expected " + expected_.value_or("none") + ", found " +
             found_.value_or("none");
    case Kind::OwnerMismatch:
      return "sync upload is not allowed for this owner";
    case Kind::ReservedForAnotherOwner:
      return "sync upload is not allowed because this deck UUID is reserved for another owner";
    case Kind::Retired:
      return "sync upload is not allowed because this deck UUID has been retired";
    case Kind::QuotaExceeded:
      // The detail is appended verbatim after a fixed prefix, so an empty detail leaves the text
      // ending in ": ".
      return "sync upload quota exceeded: " + detail_;
    case Kind::InvalidBundle:
      return "invalid sync bundle: " + detail_;
  }
  return {};
}

}  // namespace feruna
