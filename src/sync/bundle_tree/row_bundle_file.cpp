/*
 * Finds the file a deck row names, opens it through BundleBlobStore and checks its bytes against
 * the row's kept hash, either every time or once per file state through VerifiedBundleHashes. The
 * bytes are mapped lazily by row_bundle_bytes, so a check skipped by the cache leaves the
 * RowBundleFile without a map until its bytes are asked for.
 */
#include "sync/bundle_tree/row_bundle_file.h"

#include "sync/bundle_tree/bundle_file_names.h"
#include "sync/model/sync_bundle.h"

namespace feruna {

std::string row_bundle_file_key(const DeckRecord& record) {
  return bundle_file_key(record.revision, record.bundle_incarnation);
}

std::string row_bundle_file_name(const DeckRecord& record) {
  // The kind depends only on whether a study-history hash is recorded, not on its value.
  const bool study_history = record.study_history_bundle_hash.has_value();
  return bundle_file_name(study_history ? kStudyHistoryBundleKind : kContentBundleKind,
                          row_bundle_file_key(record));
}

namespace {

SyncStoreError unreadable(const BundleFile& file, const SystemError& error) {
  return SyncStoreError::io_errno("could not read sync server bundle file", file.path,
                                  error.number);
}

// The recorded hash checked against the file's bytes, mapped for it.
Result<Unit, SyncStoreError> check_hash(RowBundleFile& stored, const std::string& recorded) {
  // Mapping here sets stored.mapped, so later reads of the bytes reuse this map.
  FERUNA_TRY(auto bytes, row_bundle_bytes(stored));
  FERUNA_TRY_MAP(stored.hash, checked_bundle_hash(bytes, recorded), SyncStoreError::input);
  return Unit{};
}

// check_hash, unless `verified` holds this file with the recorded hash; a match is recorded.
Result<Unit, SyncStoreError> check_hash_once(RowBundleFile& stored, const std::string& recorded,
                                             VerifiedBundleHashes& verified) {
  const BundleFile& file = stored.file;
  FERUNA_TRY_MAP(auto before, file_identity(file.fd.get()),
                 [&](const SystemError& error) { return unreadable(file, error); });
  if (verified.verified(before, recorded)) {
    stored.hash = recorded;
    return Unit{};
  }
  // Taken before the hash is computed, and handed to remember together with both identities.
  const int64_t started_ns = coarse_file_clock_ns();
  FERUNA_RETURN_IF_ERROR(check_hash(stored, recorded));
  // If the second fstat fails, the match is not recorded, but the check's success still stands.
  if (auto after = file_identity(file.fd.get())) {
    verified.remember(before, after.value(), started_ns, stored.hash);
  }
  return Unit{};
}

}  // namespace

Result<std::string_view, SyncStoreError> row_bundle_bytes(RowBundleFile& stored) {
  // Maps only on the first call; later calls return the same bytes without mapping again.
  if (!stored.mapped) {
    auto mapped = MappedFile::map(stored.file.fd.get(), static_cast<size_t>(stored.file.length));
    if (!mapped) return make_err(unreadable(stored.file, mapped.error()));
    stored.mapped.emplace(std::move(mapped).value());
  }
  return stored.mapped->bytes();
}

Result<RowBundleFile, SyncStoreError> read_row_bundle_file(const BundleBlobStore& bundles,
                                                           const DeckRecord& record,
                                                           VerifiedBundleHashes* verified) {
  const bool study_history = record.study_history_bundle_hash.has_value();
  FERUNA_TRY(auto file, bundles.open_bundle_file(record.deck_uuid, row_bundle_file_name(record)));
  RowBundleFile stored{std::move(file), std::nullopt, {}, study_history};
  const std::string& recorded = record.kept_bundle_hash();
  // Without a cache, every call maps and hashes the file.
  FERUNA_RETURN_IF_ERROR(verified == nullptr ? check_hash(stored, recorded)
                                             : check_hash_once(stored, recorded, *verified));
  return stored;
}

}  // namespace feruna
