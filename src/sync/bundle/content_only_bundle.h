#pragma once
// derive_content_only_bundle: the copy of a study-history bundle that others may download,
// without the learner's review database.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/read_progress.h"
#include "base/result.h"
#include "sync/bundle/derive_error.h"
#include "sync/model/streamed_bundle_body.h"
#include "sync/model/sync_bundle.h"

namespace feruna {

// A content bundle is returned as an unchanged copy. From a study-history bundle a new
// archive is written in memory by write_content_only_archive: root-level files whose name
// ends in ".reviews.sqlite3" are left out; every other entry keeps its name and order,
// directories stored with mode 0755, files DEFLATE level 1 with mode 0644, all dated
// 1980-01-01 00:00:00, no comments. The same input always gives the same bytes with one
// build of the server (another DEFLATE implementation gives other bytes). The result is a
// content bundle hashed with bundle_hash. Thread-safe; the input is never changed.
Result<SyncBundle, DeriveError> derive_content_only_bundle(const SyncBundle& bundle);

// The same for a study-history archive given as a read-only view (a memory map will do),
// which must stay alive and unchanged during the call.
Result<SyncBundle, DeriveError> derive_content_only_bundle(std::string_view study_history_bytes);

// The bundle_hash and byte count of a content-only bundle.
struct ContentOnlyDigest {
  std::string hash;
  uint64_t length = 0;

  bool operator==(const ContentOnlyDigest&) const = default;
};

// The digest of the bundle derive_content_only_bundle returns, computed while the archive is
// written, without holding it: a content bundle's own, or the derived archive's.
Result<ContentOnlyDigest, DeriveError> content_only_bundle_digest(const SyncBundle& bundle);

// The same for a study-history archive given as a read-only view, as for
// derive_content_only_bundle; its reading is reported to `progress` (when given) as
// write_content_only_archive does.
Result<ContentOnlyDigest, DeriveError> content_only_bundle_digest(
    std::string_view study_history_bytes, ReadProgress* progress = nullptr);

// Sends the derived archive of `study_history_bytes` (alive and unchanged meanwhile) to `sink`
// while it is written, hashing and counting it, and keeps its last byte back until the whole
// is known to have `expected`'s hash and length: a derivation that differs leaves the sink
// short. Once the sink fails it gets nothing more and the derivation stops soon after (the
// entries its workers hold are finished first). Errors: the sink's first, the derivation's
// message, or "derived archive does not match its recorded hash and length". The source's
// reading is reported to `progress` (when given) as write_content_only_archive does.
Result<Unit, std::string> stream_content_only_bundle(std::string_view study_history_bytes,
                                                     const ContentOnlyDigest& expected,
                                                     const BundleBytesSink& sink,
                                                     ReadProgress* progress = nullptr);

}  // namespace feruna
