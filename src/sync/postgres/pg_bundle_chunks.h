#pragma once
// A deck's bundle bytes as rows of at most kBundleRowBytes, kept beside the deck row and
// written in the same transaction, so that a bundle and its row commit or vanish together.
// Rows are stored inline (one per page, never TOASTed): a quarter of the tuples and index
// entries that TOAST's 2 KB pieces of one large value would take.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/read_progress.h"
#include "base/result.h"
#include "sync/model/sync_store_error.h"
#include "sync/postgres/pg_connection.h"

namespace feruna {

inline constexpr size_t kBundleRowBytes = 8000;
// Rows written or read by one statement: about 1 MB per round trip.
inline constexpr size_t kBundleRowsPerStatement = 128;
// The largest bundle read in memory by one statement; larger ones go through a file.
inline constexpr int64_t kLargestOneStatementBundle =
    static_cast<int64_t>(kBundleRowBytes * kBundleRowsPerStatement);

// Replaces the deck's bundle (its deck row must exist). Each statement carries one slice of
// `bytes` as a binary parameter, split into rows by the database; the whole is never copied.
// The end of each slice sent is reported to `progress` (when given).
Result<Unit, SyncStoreError> write_pg_bundle(PgConnection& db, const std::string& deck_uuid,
                                             std::string_view bytes,
                                             ReadProgress* progress = nullptr);

// The deck's bundle passed on to `consume` a slice of rows at a time, so that it is never
// held whole; `sized` (when given) first learns the stored byte count. Returns that count.
// InvalidMetadata as read_pg_bundle; a failure of `consume` stops the reading and is
// returned.
using PgBundleSliceConsumer = std::function<Result<Unit, SyncStoreError>(std::string_view)>;
Result<uint64_t, SyncStoreError> stream_pg_bundle(
    PgConnection& db, const std::string& deck_uuid, const PgBundleSliceConsumer& consume,
    const std::function<void(uint64_t)>& sized = nullptr);

// Passes the values of `column` in `rows` (bundle rows in order; NULLs skipped) to
// `consume`, adding their sizes to `seen`, and stops at the first that takes `seen` past
// `expected`, so that the caller finds the bundle incomplete.
Result<Unit, SyncStoreError> pass_pg_bundle_rows(const PgResult& rows, int column, int64_t expected,
                                                 int64_t& seen,
                                                 const PgBundleSliceConsumer& consume);

// InvalidMetadata "stored bundle of {uuid} is missing" (no bundle row) and "... is
// incomplete" (its rows do not add up to its byte count).
SyncStoreError pg_bundle_missing(const std::string& deck_uuid);
SyncStoreError pg_bundle_incomplete(const std::string& deck_uuid);

// The deck's bundle, read a slice of rows at a time into one buffer. InvalidMetadata "stored
// bundle of {uuid} is missing" / "... is incomplete" when its rows do not add up; run it
// inside a repeatable-read transaction with the deck row.
Result<std::string, SyncStoreError> read_pg_bundle(PgConnection& db, const std::string& deck_uuid);

}  // namespace feruna
