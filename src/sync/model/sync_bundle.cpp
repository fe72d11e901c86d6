/*
 * Computes the server's bundle digest and checks a declared hash against it. checked_bundle_hash
 * hashes bytes held in memory, checked_declared_hash compares against a hash computed elsewhere,
 * and SyncBundle::create builds on the first.
 */
#include "sync/model/sync_bundle.h"

#include "base/result.h"
#include "sync/model/bundle_hasher.h"

namespace feruna {

std::string bundle_hash(std::string_view bytes) {
  BundleHasher hasher;
  hasher.update(bytes);
  return hasher.finish();
}

Result<std::string, SyncInputError> checked_bundle_hash(
    std::string_view bytes, std::optional<std::string_view> declared_hash) {
  // An empty or blank declaration fails before the bytes are hashed.
  if (bytes.empty()) return make_err(SyncInputError::empty_field("bytes"));
  // Validated here so that a blank or multi-line declaration fails before the bytes are hashed.
  // checked_declared_hash repeats this check on the same value.
  FERUNA_RETURN_IF_ERROR(require_line("bundle_hash", declared_hash.value_or(std::string_view())));
  return checked_declared_hash(bytes.size(), bundle_hash(bytes), declared_hash);
}

Result<std::string, SyncInputError> checked_declared_hash(
    uint64_t length, std::string actual, std::optional<std::string_view> declared_hash) {
  if (length == 0) return make_err(SyncInputError::empty_field("bytes"));
  FERUNA_TRY(auto declared,
             require_line("bundle_hash", declared_hash.value_or(std::string_view())));
  // Compared byte for byte after trimming, so a declaration with upper-case hexadecimal digits is
  // a mismatch.
  if (declared != actual) {
    return make_err(SyncInputError::hash_mismatch(std::move(declared), std::move(actual)));
  }
  return actual;
}

Result<SyncBundle, SyncInputError> SyncBundle::create(std::string bytes,
                                                      std::optional<std::string_view> declared_hash,
                                                      bool includes_review_database) {
  // The bytes are hashed as a view, before they are moved into the bundle.
  FERUNA_TRY(auto hash, checked_bundle_hash(bytes, declared_hash));
  return SyncBundle(std::move(bytes), std::move(hash), includes_review_database);
}

}  // namespace feruna
