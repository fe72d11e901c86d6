#include "sync/postgres/pg_bundle_chunks.h"

#include <algorithm>

namespace feruna {

Result<Unit, SyncStoreError> write_pg_bundle(PgConnection& db, const std::string& deck_uuid,
                                             std::string_view bytes) {
  FERUNA_RETURN_IF_ERROR(db.exec("DELETE FROM deck_bundles WHERE deck_uuid = $1", {deck_uuid}));
  FERUNA_RETURN_IF_ERROR(db.exec("INSERT INTO deck_bundles (deck_uuid, byte_count) VALUES ($1, $2)",
                                 {deck_uuid, static_cast<int64_t>(bytes.size())}));
  constexpr size_t kSliceBytes = kBundleRowBytes * kBundleRowsPerStatement;
  for (size_t offset = 0; offset < bytes.size(); offset += kSliceBytes) {
    const std::string_view slice = bytes.substr(offset, kSliceBytes);
    const int64_t rows =
        static_cast<int64_t>((slice.size() + kBundleRowBytes - 1) / kBundleRowBytes);
    FERUNA_RETURN_IF_ERROR(db.exec(
        "INSERT INTO deck_bundle_chunks (deck_uuid, chunk_index, bytes) "
        "SELECT $1, $2::integer + i, substring($3::bytea FROM i * $4::integer + 1 FOR $4::integer) "
        "FROM generate_series(0, $5::integer - 1) AS i",
        {deck_uuid, static_cast<int64_t>(offset / kBundleRowBytes), PgParam::bytes(slice),
         static_cast<int64_t>(kBundleRowBytes), rows}));
  }
  return Unit{};
}

Result<std::string, SyncStoreError> read_pg_bundle(PgConnection& db, const std::string& deck_uuid) {
  FERUNA_TRY(auto size,
             db.exec("SELECT byte_count FROM deck_bundles WHERE deck_uuid = $1", {deck_uuid}));
  if (size.rows() == 0) {
    return make_err(
        SyncStoreError::invalid_metadata("stored bundle of " + deck_uuid + " is missing"));
  }
  const int64_t expected = size.integer(0, 0);
  std::string bytes;
  bytes.reserve(static_cast<size_t>(std::max<int64_t>(expected, 0)));
  constexpr int64_t kRows = static_cast<int64_t>(kBundleRowsPerStatement);
  for (int64_t first = 0; static_cast<int64_t>(bytes.size()) < expected; first += kRows) {
    FERUNA_TRY(auto rows, db.exec("SELECT bytes FROM deck_bundle_chunks WHERE deck_uuid = $1 "
                                  "AND chunk_index >= $2 AND chunk_index < $3 "
                                  "ORDER BY chunk_index",
                                  {deck_uuid, first, first + kRows}, /*binary_result=*/true));
    if (rows.rows() == 0) break;
    for (int row = 0; row < rows.rows(); ++row) bytes.append(rows.raw(row, 0));
  }
  if (static_cast<int64_t>(bytes.size()) != expected) {
    return make_err(
        SyncStoreError::invalid_metadata("stored bundle of " + deck_uuid + " is incomplete"));
  }
  return bytes;
}

}  // namespace feruna
