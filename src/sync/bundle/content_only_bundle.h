#pragma once
// derive_content_only_bundle: the copy of a study-history bundle that others may download,
// without the learner's review database.

#include <string>
#include <string_view>

#include "base/read_progress.h"
#include "base/result.h"
#include "sync/bundle/derive_error.h"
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

// derive_content_only_bundle of a study-history archive held elsewhere whose derived hash is
// known already (recorded at its upload by this derivation engine): the archive is not
// hashed again, and the result carries `known_hash`.
Result<SyncBundle, DeriveError> derive_content_only_bundle(std::string_view study_history_bytes,
                                                           std::string known_hash);

// The hash of the bundle derive_content_only_bundle returns, computed while the archive is
// written, without holding it: a content bundle's own hash, or the derived archive's.
Result<std::string, DeriveError> content_only_bundle_hash(const SyncBundle& bundle);

// The same for a study-history archive given as a read-only view, as for
// derive_content_only_bundle; its reading is reported to `progress` (when given) as
// write_content_only_archive does.
Result<std::string, DeriveError> content_only_bundle_hash(std::string_view study_history_bytes,
                                                          ReadProgress* progress = nullptr);

}  // namespace feruna
