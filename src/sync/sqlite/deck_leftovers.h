#pragma once
// Settling one deck's registered leftovers (leftover_registry.h) against its row, by an
// operation on that deck inside its write transaction or by the sweep.

#include <optional>
#include <string>

#include "base/result.h"
#include "sync/bundle_blob_store.h"
#include "sync/model/sync_store_error.h"
#include "sync/sqlite/leftover_registry.h"

namespace feruna {

// `row_key` is the deck's bundle file key (bundle_file_names.h) as its row holds it now,
// under the write lock (none: no row). A tombstone is removed when the row is gone and put back
// otherwise (merged into a deck directory that exists again, never replacing a file); a temporary
// file is removed; the files of an uncommitted key are removed unless the row names that key now.
// What fails stays registered, and the first failure is returned.
Result<Unit, SyncStoreError> settle_deck_leftovers(const BundleBlobStore& bundles,
                                                   LeftoverRegistry& registry,
                                                   const std::string& deck_uuid,
                                                   const std::optional<std::string>& row_key);

}  // namespace feruna
