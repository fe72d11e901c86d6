#pragma once
// ServedBundle: the bundle a download answers with. A stored file already checked against
// its recorded hash is sent from its open descriptor and never read into memory; a bundle
// held or derived in memory is sent from its bytes.

#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "base/result.h"
#include "base/system_error.h"
#include "sync/model/bundle_file.h"
#include "sync/model/sync_bundle.h"

namespace feruna {

class ServedBundle {
 public:
  explicit ServedBundle(SyncBundle bundle);
  // A bundle derived from bytes that `source` holds (a mapped file): `source` lives as long
  // as this bundle, so that whatever reads those bytes for the answer finds them mapped.
  ServedBundle(SyncBundle bundle, std::shared_ptr<const void> source);
  // `hash` is bundle_hash of the file's bytes, already checked by the caller.
  ServedBundle(BundleFile file, std::string hash, bool includes_review_database);

  // bundle_hash of the bytes.
  const std::string& hash() const { return hash_; }
  // True for a study-history bundle, false for a content bundle.
  bool includes_review_database() const { return includes_review_database_; }
  uint64_t length() const;

  // The whole bundle as bytes, read from the file when it is one. Fails with the errno of
  // pread, or EIO when the file ends early.
  Result<std::string, SystemError> read_bytes() const;
  // Moves the body out for sending; the bundle is spent afterwards.
  std::variant<std::string, BundleFile> take_body() &&;

 private:
  std::variant<std::string, BundleFile> body_;
  std::string hash_;
  bool includes_review_database_;
  std::shared_ptr<const void> source_;
};

}  // namespace feruna
