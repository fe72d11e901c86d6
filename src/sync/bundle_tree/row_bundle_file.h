#pragma once
// read_row_bundle_file: the bundle file a deck row names, read and checked against the row.

#include "base/result.h"
#include "sync/bundle_blob_store.h"
#include "sync/model/deck_record.h"
#include "sync/model/sync_bundle.h"
#include "sync/model/sync_store_error.h"

namespace feruna {

// Reads bundle_file_name(kind, revision) of the row's deck, the kind being study-history
// when the row records that hash and content otherwise, and makes it the row's bundle with
// stored_deck_bundle. Errors: read_bundle_file's, then stored_deck_bundle's.
Result<SyncBundle, SyncStoreError> read_row_bundle_file(const BundleBlobStore& bundles,
                                                        const DeckRecord& record);

}  // namespace feruna
