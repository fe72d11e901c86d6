#pragma once
// The stored bundle file a deck row names, opened and checked against the row's hash.

#include <string>

#include "base/mapped_file.h"
#include "base/result.h"
#include "sync/bundle_blob_store.h"
#include "sync/bundle_tree/verified_bundle_hashes.h"
#include "sync/model/bundle_file.h"
#include "sync/model/deck_record.h"
#include "sync/model/sync_store_error.h"

namespace feruna {

// The open file, its bytes through a read-only map (never a copy), and their hash.
struct RowBundleFile {
  BundleFile file;
  MappedFile mapped;
  std::string hash;
  bool study_history = false;
};

// Opens bundle_file_name(kind, revision) of the row's deck, the kind being study-history
// when the row records that hash and content otherwise, maps it and checks it against the
// recorded hash, unless `verified` (when given) already holds the file as it is now with
// that hash; a file found to match is recorded there. Errors: open_bundle_file's; Io "could
// not read sync server bundle file" when the map or fstat fails; Input with
// SyncBundle::create's texts when the bytes do not match.
Result<RowBundleFile, SyncStoreError> read_row_bundle_file(
    const BundleBlobStore& bundles, const DeckRecord& record,
    VerifiedBundleHashes* verified = nullptr);

}  // namespace feruna
