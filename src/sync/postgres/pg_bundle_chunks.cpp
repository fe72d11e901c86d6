/*
 * Stores a deck's bundle as numbered deck_bundle_chunks rows, with its byte count in deck_bundles,
 * and reads it back in windows of chunk indexes. Writing deletes the old rows, makes sure the
 * count row exists, sends slices of kBundleRowBytes * kBundleRowsPerStatement bytes that the
 * database cuts into rows, and sets the count last. Reading takes the count first and streams
 * windows of rows until their sizes reach it. Rows that stop short of the count, or run past it,
 * make the bundle incomplete.
 */
#include "sync/postgres/pg_bundle_chunks.h"

namespace feruna {

Result<Unit, SyncStoreError> write_pg_bundle(PgConnection& db, const std::string& deck_uuid,
                                             std::string_view bytes, ReadProgress* progress) {
  // The size goes in last: its change takes the running total's row (pg_schema.cpp), which
  // other uploads wait for until this one commits.
  FERUNA_RETURN_IF_ERROR(
      db.exec("DELETE FROM deck_bundle_chunks WHERE deck_uuid = $1", {deck_uuid}));
  // A new deck's count row starts at 0; an existing row keeps its old count until the final
  // UPDATE.
  FERUNA_RETURN_IF_ERROR(
      db.exec("INSERT INTO deck_bundles (deck_uuid, byte_count) VALUES ($1, 0) "
              "ON CONFLICT (deck_uuid) DO NOTHING",
              {deck_uuid}));
  constexpr size_t kSliceBytes = kBundleRowBytes * kBundleRowsPerStatement;
  for (size_t offset = 0; offset < bytes.size(); offset += kSliceBytes) {
    const std::string_view slice = bytes.substr(offset, kSliceBytes);
    // Rows are rounded up. A 1,500,000-byte bundle is one full slice of 1,024,000 bytes (128 rows,
    // indexes 0 to 127), then 476,000 bytes, which gives (476000 + 7999) / 8000 = 60 rows, indexes
    // 128 to 187. SQL substring counts from 1, hence i * $4 + 1.
    const int64_t rows =
        static_cast<int64_t>((slice.size() + kBundleRowBytes - 1) / kBundleRowBytes);
    FERUNA_RETURN_IF_ERROR(db.exec(
        "INSERT INTO deck_bundle_chunks (deck_uuid, chunk_index, bytes) "
        "SELECT $1, $2::integer + i, substring($3::bytea FROM i * $4::integer + 1 FOR $4::integer) "
        "FROM generate_series(0, $5::integer - 1) AS i",
        {deck_uuid, static_cast<int64_t>(offset / kBundleRowBytes), PgParam::bytes(slice),
         static_cast<int64_t>(kBundleRowBytes), rows}));
    // The pointer passed is one past the slice's end, which marks how far into `bytes` the write
    // has got.
    report_passed(progress, slice.data() + slice.size());
  }
  FERUNA_RETURN_IF_ERROR(db.exec("UPDATE deck_bundles SET byte_count = $2 WHERE deck_uuid = $1",
                                 {deck_uuid, static_cast<int64_t>(bytes.size())}));
  return Unit{};
}

SyncStoreError pg_bundle_missing(const std::string& deck_uuid) {
  return SyncStoreError::invalid_metadata("stored bundle of " + deck_uuid + " is missing");
}

SyncStoreError pg_bundle_incomplete(const std::string& deck_uuid) {
  return SyncStoreError::invalid_metadata("stored bundle of " + deck_uuid + " is incomplete");
}

Result<Unit, SyncStoreError> pass_pg_bundle_rows(const PgResult& rows, int column, int64_t expected,
                                                 int64_t& seen,
                                                 const PgBundleSliceConsumer& consume) {
  for (int row = 0; row < rows.rows(); ++row) {
    if (rows.is_null(row, column)) continue;
    const std::string_view bytes = rows.raw(row, column);
    seen += static_cast<int64_t>(bytes.size());
    // The row that overflows is not passed on, so the consumer never sees more than `expected`
    // bytes.
    if (seen > expected) break;
    FERUNA_RETURN_IF_ERROR(consume(bytes));
  }
  return Unit{};
}

Result<uint64_t, SyncStoreError> stream_pg_bundle(PgConnection& db, const std::string& deck_uuid,
                                                  const PgBundleSliceConsumer& consume,
                                                  const std::function<void(uint64_t)>& sized) {
  FERUNA_TRY(auto size,
             db.exec("SELECT byte_count FROM deck_bundles WHERE deck_uuid = $1", {deck_uuid}));
  if (size.rows() == 0) return make_err(pg_bundle_missing(deck_uuid));
  const int64_t expected = size.integer(0, 0);
  // No sum of row sizes can reach a negative count, so it is refused before any row is read.
  if (expected < 0) return make_err(pg_bundle_incomplete(deck_uuid));
  if (sized) sized(static_cast<uint64_t>(expected));
  int64_t seen = 0;
  constexpr int64_t kRows = static_cast<int64_t>(kBundleRowsPerStatement);
  // Reading goes in windows of 128 chunk indexes, and a count of 0 reads no rows at all. Binary
  // results give the bytea's raw bytes rather than its text escape.
  for (int64_t first = 0; seen < expected; first += kRows) {
    FERUNA_TRY(auto rows, db.exec("SELECT bytes FROM deck_bundle_chunks WHERE deck_uuid = $1 "
                                  "AND chunk_index >= $2 AND chunk_index < $3 "
                                  "ORDER BY chunk_index",
                                  {deck_uuid, first, first + kRows}, /*binary_result=*/true));
    // A gap in the chunk indexes ends the reading here, and the check below then finds the bundle
    // incomplete.
    if (rows.rows() == 0) break;
    FERUNA_RETURN_IF_ERROR(pass_pg_bundle_rows(rows, 0, expected, seen, consume));
  }
  if (seen != expected) return make_err(pg_bundle_incomplete(deck_uuid));
  return static_cast<uint64_t>(expected);
}

Result<std::string, SyncStoreError> read_pg_bundle(PgConnection& db, const std::string& deck_uuid) {
  std::string bytes;
  FERUNA_RETURN_IF_ERROR(stream_pg_bundle(
      db, deck_uuid,
      [&bytes](std::string_view slice) -> Result<Unit, SyncStoreError> {
        bytes.append(slice);
        return Unit{};
      },
      [&bytes](uint64_t size) { bytes.reserve(size); }));
  return bytes;
}

}  // namespace feruna
