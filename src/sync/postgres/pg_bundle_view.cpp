/*
 * Reads a deck's bundle whole, choosing by its stored byte count. At or below
 * kLargestOneStatementBundle (1,024,000 bytes) it lands in a string. Above that, it is spooled to
 * an unnamed file and mapped. PgBundleView holds whichever was made and hands out one view of the
 * bytes.
 */
#include "sync/postgres/pg_bundle_view.h"

#include <cstdint>

#include "sync/postgres/pg_bundle_chunks.h"
#include "sync/postgres/pg_spooled_bundle.h"

namespace feruna {
namespace {

Result<PgBundleView, SyncStoreError> mapped_copy(PgConnection& db, const std::string& deck_uuid) {
  FERUNA_TRY(auto spooled, spool_pg_bundle(db, deck_uuid));
  // The mapping keeps the unnamed file alive once its descriptor is closed.
  auto mapped = MappedFile::map(spooled.file.fd.get(), static_cast<size_t>(spooled.file.length));
  if (!mapped) {
    // The error keeps the spool file's path and the errno from the failed mapping.
    return make_err(SyncStoreError::io_errno("could not read sync server temporary bundle file",
                                             spooled.file.path, mapped.error().number));
  }
  return PgBundleView(std::move(mapped).value());
}

}  // namespace

std::string_view PgBundleView::bytes() const {
  if (const auto* held = std::get_if<std::string>(&held_)) return *held;
  return std::get<MappedFile>(held_).bytes();
}

Result<PgBundleView, SyncStoreError> read_pg_bundle_view(PgConnection& db,
                                                         const std::string& deck_uuid) {
  FERUNA_TRY(auto size,
             db.exec("SELECT byte_count FROM deck_bundles WHERE deck_uuid = $1", {deck_uuid}));
  // A missing count row falls through to read_pg_bundle, which reports the bundle missing. A
  // bundle of exactly 1,024,000 bytes still stays in memory.
  if (size.rows() == 1 && size.integer(0, 0) > kLargestOneStatementBundle) {
    return mapped_copy(db, deck_uuid);
  }
  FERUNA_TRY(auto bytes, read_pg_bundle(db, deck_uuid));
  return PgBundleView(std::move(bytes));
}

}  // namespace feruna
