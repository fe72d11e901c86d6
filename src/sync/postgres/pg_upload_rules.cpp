/*
 * Decides an upload of the PostgreSQL store from values already read, with no database access.
 * prepare_pg_upload picks, validates and hashes the bundle before any transaction. The ownership,
 * revision and quota checks then judge what was read inside it, and next_upload_revision numbers
 * the new row. Each refusal is an UploadRejected store error.
 */
#include "sync/postgres/pg_upload_rules.h"

#include "base/saturating_add.h"
#include "base/unsigned_decimal.h"
#include "sync/bundle/bundle_validation.h"
#include "sync/bundle/content_only_bundle.h"

namespace feruna {
namespace {

SyncStoreError upload_refusal(UploadRejection rejection) {
  return SyncStoreError::upload_rejected(std::move(rejection));
}

// The unit carries its own leading space: owner storage at total 1100, limit 1000 and unit "
// bytes" reads "owner storage would be 1100 bytes, limit is 1000 bytes".
SyncStoreError over_quota(const std::string& what, uint64_t total, uint64_t limit,
                          std::string_view unit) {
  return upload_refusal(UploadRejection::quota_exceeded(
      what + " would be " + std::to_string(total) + std::string(unit) + ", limit is " +
      std::to_string(limit) + std::string(unit)));
}

}  // namespace

Result<PreparedPgUpload, SyncStoreError> prepare_pg_upload(const UploadRequest& request,
                                                           const SyncLimits& limits) {
  const bool study_history = request.study_history_bundle.has_value();
  // stored points into the request, so the request must outlive the PreparedPgUpload; when a
  // study-history bundle is sent, the content bundle is neither validated nor kept.
  const SyncBundle* stored = study_history
                                 ? &*request.study_history_bundle
                                 : (request.content_bundle ? &*request.content_bundle : nullptr);
  if (stored == nullptr)
    return make_err(SyncStoreError::input(SyncInputError::upload_without_bundle()));
  FERUNA_TRY_MAP(auto metadata, validate_bundle(*stored, limits), upload_refusal);
  std::string content_hash = stored->hash();
  // With study history, the content hash is that of the content-only bundle derived from it, so it
  // names the same content whichever bundle arrived; a failed derivation is refused as an invalid
  // bundle.
  if (study_history) {
    auto derived = derive_content_only_bundle(*stored);
    if (!derived)
      return make_err(upload_refusal(UploadRejection::invalid_bundle(derived.error().message())));
    content_hash = derived->hash();
  }
  return PreparedPgUpload{stored, std::move(content_hash),
                          study_history ? std::optional(stored->hash()) : std::nullopt,
                          std::move(metadata)};
}

Result<Unit, SyncStoreError> check_upload_ownership_and_revision(
    const std::optional<DeckRecord>& existing, const Reservation& reservation,
    const UploadRequest& request) {
  if (existing && existing->owner_identity != request.owner_identity) {
    return make_err(upload_refusal(UploadRejection::owner_mismatch()));
  }
  // An inner none means the UUID is retired and refused for every owner; this test must come
  // before the next one dereferences it.
  if (reservation && !*reservation) return make_err(upload_refusal(UploadRejection::retired()));
  if (reservation && **reservation != request.owner_identity) {
    return make_err(upload_refusal(UploadRejection::reserved_for_another_owner()));
  }
  const std::optional<std::string> found =
      existing ? std::optional<std::string>(existing->revision) : std::nullopt;
  // A new deck passes only when no revision is expected (both none); an existing deck at "3"
  // passes only when "3" is expected.
  if (found == request.expected_revision) return Unit{};
  return make_err(
      upload_refusal(UploadRejection::revision_conflict(request.expected_revision, found)));
}

Result<Unit, SyncStoreError> check_upload_quotas(const UploadUsage& usage, bool deck_exists,
                                                 uint64_t bundle_bytes, const SyncLimits& limits) {
  // The deck count limits only new decks and uses >=, since the upload adds one: an owner with 5
  // decks under a limit of 5 is refused.
  if (!deck_exists && limits.max_decks_per_owner &&
      usage.owner_decks >= *limits.max_decks_per_owner) {
    return make_err(upload_refusal(UploadRejection::quota_exceeded(
        "owner already has " + std::to_string(usage.owner_decks) + " deck(s), limit is " +
        std::to_string(*limits.max_decks_per_owner))));
  }
  if (limits.max_storage_bytes_per_owner) {
    // The current bundle stays in owner_bytes, so replacing an 800-byte bundle with a 300-byte one
    // at owner_bytes 800 and limit 1000 totals 1100 and is refused.
    const uint64_t total = saturating_add(usage.owner_bytes, bundle_bytes);
    if (total > *limits.max_storage_bytes_per_owner) {
      return make_err(
          over_quota("owner storage", total, *limits.max_storage_bytes_per_owner, " bytes"));
    }
  }
  if (limits.max_storage_bytes_total) {
    const uint64_t total = saturating_add(usage.server_bytes, bundle_bytes);
    if (total > *limits.max_storage_bytes_total) {
      return make_err(
          over_quota("server storage", total, *limits.max_storage_bytes_total, " bytes"));
    }
  }
  return Unit{};
}

uint64_t next_upload_revision(const std::optional<DeckRecord>& existing) {
  // A stored revision of "7" gives 8; one that does not parse counts as 0 and gives 1.
  return existing ? parse_unsigned_decimal(existing->revision).value_or(0) + 1 : 1;
}

}  // namespace feruna
