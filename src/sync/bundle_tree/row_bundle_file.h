#pragma once
// The stored bundle file a deck row names, opened and checked against the row's hash.

#include <optional>
#include <string>
#include <string_view>

#include "base/mapped_file.h"
#include "base/result.h"
#include "sync/bundle_blob_store.h"
#include "sync/bundle_tree/verified_bundle_hashes.h"
#include "sync/model/bundle_file.h"
#include "sync/model/deck_record.h"
#include "sync/model/sync_store_error.h"

namespace feruna {

// The open file, its bytes through a read-only map (never a copy), and their hash. The map
// is made only when the bytes are read: a file whose hash was known to match has none yet.
struct RowBundleFile {
  BundleFile file;
  std::optional<MappedFile> mapped;
  std::string hash;
  bool study_history = false;
};

// The row's bundle file key (revision and incarnation, bundle_file_names.h).
std::string row_bundle_file_key(const DeckRecord& record);

// bundle_file_name(kind, row_bundle_file_key(record)), the kind being study-history when
// the row records that hash and content otherwise.
std::string row_bundle_file_name(const DeckRecord& record);

// Opens row_bundle_file_name(record) of the row's deck, maps it and checks it against the
// recorded hash, unless `verified` (when given) already holds the file as it is now with
// that hash (then nothing is mapped); a file found to match is recorded there. Errors:
// open_bundle_file's; Io "could not read sync server bundle file" when the map or fstat
// fails; Input with SyncBundle::create's texts when the bytes do not match.
Result<RowBundleFile, SyncStoreError> read_row_bundle_file(
    const BundleBlobStore& bundles, const DeckRecord& record,
    VerifiedBundleHashes* verified = nullptr);

// The file's bytes through its map, made now when there is none yet. Io "could not read
// sync server bundle file" when the map fails.
Result<std::string_view, SyncStoreError> row_bundle_bytes(RowBundleFile& stored);

}  // namespace feruna
