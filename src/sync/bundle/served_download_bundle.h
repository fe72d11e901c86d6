#pragma once
// served_download_bundle: the bundle a persistent store serves for a permitted download. A
// shared download of a study-history bundle is derived while it is sent, so that no derived
// copy is ever held whole.

#include <memory>
#include <optional>
#include <string_view>

#include "base/mapped_file.h"
#include "base/read_progress.h"
#include "base/result.h"
#include "sync/bundle/content_only_bundle.h"
#include "sync/model/deck_record.h"
#include "sync/model/served_bundle.h"
#include "sync/model/sync_bundle.h"
#include "sync/model/sync_store_error.h"

namespace feruna {

// The row's content-only hash and length, when it recorded both with this derivation engine.
std::optional<ContentOnlyDigest> recorded_content_digest(const DeckRecord& record);

// The content-only bundle of the study-history archive `source`, made while it is sent
// (stream_content_only_bundle). `keeper` keeps `source` (and `progress`, when given) alive and
// unchanged; the body holds it for its life. With `recorded` the answer is ready at once;
// without, a counting pass derives the archive once first to learn its hash and length,
// holding none of it, its failure InvalidMetadata with the derivation's message. Each pass's
// reading of `source` is reported to `progress`.
Result<ServedBundle, SyncStoreError> streamed_content_only_bundle(
    std::shared_ptr<const void> keeper, std::string_view source,
    std::optional<ContentOnlyDigest> recorded, ReadProgress* progress = nullptr);

// The same from a whole study-history file's map, whose pages are dropped behind each pass,
// so that a body does not keep the whole file resident while it is sent; pages an earlier
// reading of the map left resident (a hash check) are dropped first.
Result<ServedBundle, SyncStoreError> streamed_content_only_bundle(
    MappedFile source, std::optional<ContentOnlyDigest> recorded);

// `kept` itself, unless `content_only` and it includes a review database: then its
// streamed_content_only_bundle with `recorded`.
Result<ServedBundle, SyncStoreError> served_download_bundle(
    SyncBundle kept, bool content_only, std::optional<ContentOnlyDigest> recorded);

}  // namespace feruna
