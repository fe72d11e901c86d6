#include "sync/bundle_tree/row_bundle_file.h"

#include "sync/bundle_tree/bundle_file_names.h"
#include "sync/stored_deck_row.h"

namespace feruna {

Result<SyncBundle, SyncStoreError> read_row_bundle_file(const BundleBlobStore& bundles,
                                                        const DeckRecord& record) {
  const std::string_view kind =
      record.study_history_bundle_hash ? kStudyHistoryBundleKind : kContentBundleKind;
  FERUNA_TRY(auto bytes,
             bundles.read_bundle_file(record.deck_uuid, bundle_file_name(kind, record.revision)));
  return stored_deck_bundle(record, std::move(bytes));
}

}  // namespace feruna
