#include "sync/bundle_tree/row_bundle_file.h"

#include "sync/bundle_tree/bundle_file_names.h"
#include "sync/model/sync_bundle.h"

namespace feruna {

Result<RowBundleFile, SyncStoreError> read_row_bundle_file(const BundleBlobStore& bundles,
                                                           const DeckRecord& record) {
  const bool study_history = record.study_history_bundle_hash.has_value();
  const std::string_view kind = study_history ? kStudyHistoryBundleKind : kContentBundleKind;
  FERUNA_TRY(auto file,
             bundles.open_bundle_file(record.deck_uuid, bundle_file_name(kind, record.revision)));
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
