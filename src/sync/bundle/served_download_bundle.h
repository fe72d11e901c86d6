#pragma once
// served_download_bundle: the bundle a persistent store serves for a permitted download.

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "sync/model/sync_bundle.h"
#include "sync/model/sync_store_error.h"

namespace feruna {

// `kept` itself, unless `content_only` and it includes a review database: then
// derive_content_only_bundle of it, a failure as InvalidMetadata with the derivation's
// message.
Result<SyncBundle, SyncStoreError> served_download_bundle(SyncBundle kept, bool content_only);

// derive_content_only_bundle of a study-history archive held elsewhere (a mapped stored
// file), a failure as InvalidMetadata with the derivation's message.
// With `known_hash` (the recorded hash of this derivation engine) the derived archive is not
// hashed again.
Result<SyncBundle, SyncStoreError> content_only_download_bundle(
    std::string_view study_history, std::optional<std::string> known_hash = std::nullopt);

}  // namespace feruna
