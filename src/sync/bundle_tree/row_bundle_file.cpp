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

Result<RowBundleFile, SyncStoreError> read_row_bundle_file(const BundleBlobStore& bundles,
                                                           const DeckRecord& record) {
  const bool study_history = record.study_history_bundle_hash.has_value();
  FERUNA_TRY(auto file, bundles.open_bundle_file(record.deck_uuid, row_bundle_file_name(record)));
  auto mapped = MappedFile::map(file.fd.get(), static_cast<size_t>(file.length));
  if (!mapped) {
    return make_err(SyncStoreError::io_errno("could not read sync server bundle file", file.path,
                                             mapped.error().number));
  }
  FERUNA_TRY_MAP(
      auto hash,
      checked_bundle_hash(mapped->bytes(), study_history ? *record.study_history_bundle_hash
                                                         : record.content_bundle_hash),
      SyncStoreError::input);
  return RowBundleFile{std::move(file), std::move(mapped).value(), std::move(hash), study_history};
}

}  // namespace feruna
