#pragma once
// validate_bundle: decides whether an uploaded bundle is a well-formed deck bundle within
// the size limits, and extracts its DeckMetadata.

#include <string_view>

#include "base/read_progress.h"
#include "base/result.h"
#include "sync/model/deck_metadata.h"
#include "sync/model/sync_bundle.h"
#include "sync/model/sync_limits.h"
#include "sync/model/upload_rejection.h"

namespace feruna {

// Reads the archive from memory; decompresses only the root deck file and the audio
// manifests, judging every other entry by its name and declared size. An absent limit in
// `limits` means no limit. Returns the metadata, or the first failure as an
// UploadRejection of kind QuotaExceeded (a size or count limit) or InvalidBundle, whose
// detail is one of:
//   quota:   "bundle is {length} bytes, limit is {limit} bytes"
//            "bundle contains {count} entries, limit is {limit}"
//            "bundle expands to more than {limit} bytes"
//            "deck file is {size} bytes, limit is {limit} bytes"
//            "deck file expands beyond {limit} bytes"
//   invalid: "bundle is not a zip file: {reader error}", the reader's error text,
//            "bundle entry names must not be empty",
//            "bundle entry uses a backslash path separator: {name}",
//            "bundle entry has an unsafe path: {name}",
//            "bundle entry is not valid Unicode: {name}",
//            "bundle entry contains an unsupported path component: {name}",
//            "duplicate bundle entry: {name}",
//            "bundle entry is not a regular file or directory: {name}" (a Unix mode of a
//            link, device, pipe or socket), "bundle entry has a different name in its
//            local header: {name}", "bundle directory does not match its entries" (its
//            records cannot be walked),
//            local records that do not follow one another from the archive's first byte to
//            its directory exactly as the directory lists them:
//              "bundle has unlisted data before entry: {name}",
//              "bundle has unlisted data before its directory",
//              "bundle entry overlaps the entry before it: {name}",
//              "bundle entry overlaps the directory: {name}",
//              "bundle entry has different flags in its local header: {name}",
//              "bundle entry has a different compression method in its local header: {name}",
//              "bundle entry has a different {field} in its local header: {name}",
//              "bundle entry has a different {field} in its data descriptor: {name}",
//              with {field} one of "CRC-32", "compressed size", "uncompressed size",
//            "deck bundle entry is a directory",
//            "bundle contains more than one root deck file",
//            "bundle does not contain a root .feruna-deck file", "deck file name is invalid",
//            "deck file stem is invalid", "review database bundle entry is a directory",
//            "unexpected bundle entry: {name}", "sidecar root must be a directory: {name}",
//            "study-history bundle does not contain the expected root review database",
//            "content-only bundle contains a review database",
//            "bundle entry is both a file and a directory: {name}" (a file's path begins
//            another entry's path),
//            "stream did not contain valid UTF-8", "deck file is invalid: {parse error}",
//            or a DeckMetadata::create message such as "title must fit on one line".
// {name} is the entry name exactly as stored. Thread-safe; keeps no state.
Result<DeckMetadata, UploadRejection> validate_bundle(const SyncBundle& bundle,
                                                      const SyncLimits& limits);

// The same for an archive given as a read-only view (a memory map will do), which must stay
// alive and unchanged during the call, with whether it is a study-history bundle. Walking the
// local records the check reports its position to `progress` (when given), and the view's end
// once it is done.
Result<DeckMetadata, UploadRejection> validate_bundle(std::string_view bytes,
                                                      bool includes_review_database,
                                                      const SyncLimits& limits,
                                                      ReadProgress* progress = nullptr);

}  // namespace feruna
