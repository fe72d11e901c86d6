#pragma once
// ServedBundle: the bundle a download answers with. A stored file already checked against
// its recorded hash is sent from its open descriptor and never read into memory; a bundle
// held in memory is sent from its bytes; a derived bundle is made while it is sent.

#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "base/result.h"
#include "base/system_error.h"
#include "sync/model/bundle_file.h"
#include "sync/model/streamed_bundle_body.h"
#include "sync/model/sync_bundle.h"

namespace feruna {

class ServedBundle {
 public:
  explicit ServedBundle(SyncBundle bundle);
  // `hash` is bundle_hash of the file's bytes, already checked by the caller.
  ServedBundle(BundleFile file, std::string hash, bool includes_review_database);
  // A content bundle of `hash` made while it is sent.
  ServedBundle(StreamedBundleBody body, std::string hash);

  // bundle_hash of the bytes.
  const std::string& hash() const { return hash_; }
  // True for a study-history bundle, false for a content bundle.
  bool includes_review_database() const { return includes_review_database_; }
  uint64_t length() const;

  // The whole bundle as bytes, read from the file when it is one, made when it is streamed.
  // Fails with the errno of pread, or EIO when the file ends early or the streamed body
  // fails.
  Result<std::string, SystemError> read_bytes() const;
  // Moves the body out for sending; the bundle is spent afterwards.
  std::variant<std::string, BundleFile, StreamedBundleBody> take_body() &&;

 private:
  std::variant<std::string, BundleFile, StreamedBundleBody> body_;
  std::string hash_;
  bool includes_review_database_;
};

}  // namespace feruna
