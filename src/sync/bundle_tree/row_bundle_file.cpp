#include "sync/bundle_tree/row_bundle_file.h"

#include "sync/bundle_tree/bundle_file_names.h"
#include "sync/model/sync_bundle.h"

namespace feruna {

std::string row_bundle_file_key(const DeckRecord& record) {
  return bundle_file_key(record.revision, record.bundle_incarnation);
}

std::string row_bundle_file_name(const DeckRecord& record) {
  const bool study_history = record.study_history_bundle_hash.has_value();
  return bundle_file_name(study_history ? kStudyHistoryBundleKind : kContentBundleKind,
                          row_bundle_file_key(record));
}

namespace {

SyncStoreError unreadable(const BundleFile& file, const SystemError& error) {
  return SyncStoreError::io_errno("could not read sync server bundle file", file.path,
                                  error.number);
}

// The recorded hash, read from the mapped bytes unless `verified` holds this file with it.
Result<std::string, SyncStoreError> verified_hash(const BundleFile& file, std::string_view bytes,
                                                  const std::string& recorded,
                                                  VerifiedBundleHashes* verified) {
  if (verified == nullptr) {
    FERUNA_TRY_MAP(auto hash, checked_bundle_hash(bytes, recorded), SyncStoreError::input);
    return hash;
  }
  FERUNA_TRY_MAP(auto before, file_identity(file.fd.get()),
                 [&](const SystemError& error) { return unreadable(file, error); });
  if (verified->verified(before, recorded)) return recorded;
  const int64_t started_ns = coarse_file_clock_ns();
  FERUNA_TRY_MAP(auto hash, checked_bundle_hash(bytes, recorded), SyncStoreError::input);
  if (auto after = file_identity(file.fd.get())) {
    verified->remember(before, after.value(), started_ns, hash);
  }
  return hash;
}

}  // namespace

Result<RowBundleFile, SyncStoreError> read_row_bundle_file(const BundleBlobStore& bundles,
                                                           const DeckRecord& record,
                                                           VerifiedBundleHashes* verified) {
  const bool study_history = record.study_history_bundle_hash.has_value();
  FERUNA_TRY(auto file, bundles.open_bundle_file(record.deck_uuid, row_bundle_file_name(record)));
  auto mapped = MappedFile::map(file.fd.get(), static_cast<size_t>(file.length));
  if (!mapped) return make_err(unreadable(file, mapped.error()));
  FERUNA_TRY(auto hash, verified_hash(file, mapped->bytes(),
                                      study_history ? *record.study_history_bundle_hash
                                                    : record.content_bundle_hash,
                                      verified));
  return RowBundleFile{std::move(file), std::move(mapped).value(), std::move(hash), study_history};
}

}  // namespace feruna
