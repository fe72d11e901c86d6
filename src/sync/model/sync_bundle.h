#pragma once
// SyncBundle: one uploaded or derived bundle (a complete ZIP archive) with its hash, and
// bundle_hash, the one digest form the server uses for bundles.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "sync/model/sync_input_error.h"

namespace feruna {

// "sha256:" followed by the 64 lower-case hexadecimal digits of the SHA-256 digest of
// `bytes` (71 characters in all).
std::string bundle_hash(std::string_view bytes);

// The checks of SyncBundle::create, for bytes held elsewhere (a mapped stored file):
// returns bundle_hash(bytes) when it equals the declared hash, with the same errors.
Result<std::string, SyncInputError> checked_bundle_hash(
    std::string_view bytes, std::optional<std::string_view> declared_hash);

// The same checks for `length` bytes already hashed to `actual` (bundle_hash of them).
Result<std::string, SyncInputError> checked_declared_hash(
    uint64_t length, std::string actual, std::optional<std::string_view> declared_hash);

// An owned bundle value. Bundles can be hundreds of megabytes, so the type is move-only;
// clone() makes the rare deliberate copy visible.
class SyncBundle {
 public:
  // Takes the archive bytes, the declared hash and whether this is a study-history bundle
  // (true) or a content bundle (false). The declared hash is trimmed of Unicode white space
  // and must then equal bundle_hash(bytes) byte for byte.
  // Errors: "bytes must not be empty", "bundle_hash must not be empty" (absent or blank),
  // "bundle_hash must fit on one line", and
  // "sync bundle hash mismatch: declared {declared}, actual {actual}".
  static Result<SyncBundle, SyncInputError> create(std::string bytes,
                                                   std::optional<std::string_view> declared_hash,
                                                   bool includes_review_database);

  // A bundle the caller has just written and hashed with BundleHasher on the way, so the
  // bytes are not read a second time: `hash` must be bundle_hash(bytes) and `bytes` must not
  // be empty.
  static SyncBundle hashed_while_written(std::string bytes, std::string hash,
                                         bool includes_review_database) {
    return SyncBundle(std::move(bytes), std::move(hash), includes_review_database);
  }

  SyncBundle(SyncBundle&&) = default;
  SyncBundle& operator=(SyncBundle&&) = default;
  SyncBundle(const SyncBundle&) = delete;
  SyncBundle& operator=(const SyncBundle&) = delete;

  SyncBundle clone() const { return SyncBundle(bytes_, hash_, includes_review_database_); }

  // The complete ZIP archive; never empty.
  const std::string& bytes() const { return bytes_; }
  // Moves the archive out, to send it without a copy; the bundle is spent afterwards.
  std::string take_bytes() && { return std::move(bytes_); }
  // bundle_hash(bytes()).
  const std::string& hash() const { return hash_; }
  // True for a study-history bundle, false for a content bundle.
  bool includes_review_database() const { return includes_review_database_; }

 private:
  SyncBundle(std::string bytes, std::string hash, bool includes_review_database)
      : bytes_(std::move(bytes)),
        hash_(std::move(hash)),
        includes_review_database_(includes_review_database) {}

  std::string bytes_;
  std::string hash_;
  bool includes_review_database_;
};

}  // namespace feruna
