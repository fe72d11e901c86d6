#include "sync/postgres/pg_bundle_chunks.h"

#include <algorithm>

namespace feruna {

Result<Unit, SyncStoreError> write_pg_bundle(PgConnection& db, const std::string& deck_uuid,
                                             std::string_view bytes) {
  FERUNA_RETURN_IF_ERROR(db.exec("DELETE FROM deck_bundles WHERE deck_uuid = $1", {deck_uuid}));
  FERUNA_RETURN_IF_ERROR(db.exec("INSERT INTO deck_bundles (deck_uuid, byte_count) VALUES ($1, $2)",
                                 {deck_uuid, static_cast<int64_t>(bytes.size())}));
  int64_t index = 0;
  for (size_t offset = 0; offset < bytes.size(); offset += kBundleChunkBytes, ++index) {
    const std::string_view chunk = bytes.substr(offset, kBundleChunkBytes);
    FERUNA_RETURN_IF_ERROR(db.exec(
        "INSERT INTO deck_bundle_chunks (deck_uuid, chunk_index, bytes) VALUES ($1, $2, $3)",
        {deck_uuid, index, PgParam::bytes(chunk)}));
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
  for (int64_t index = 0; static_cast<int64_t>(bytes.size()) < expected; ++index) {
    FERUNA_TRY(auto chunk, db.exec("SELECT bytes FROM deck_bundle_chunks "
                                   "WHERE deck_uuid = $1 AND chunk_index = $2",
                                   {deck_uuid, index}, /*binary_result=*/true));
    if (chunk.rows() == 0 || chunk.raw(0, 0).empty()) break;
    bytes.append(chunk.raw(0, 0));
  }
  if (static_cast<int64_t>(bytes.size()) != expected) {
    return make_err(
        SyncStoreError::invalid_metadata("stored bundle of " + deck_uuid + " is incomplete"));
  }
  return bytes;
}

}  // namespace feruna
