/*
 * Copies a deck's bundle chunks, as stream_pg_bundle hands them over, into an unnamed temporary
 * file while hashing the same bytes. It returns the file with its length and hash. The length
 * comes from stream_pg_bundle, not from the file.
 */
#include "sync/postgres/pg_spooled_bundle.h"

#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "base/unnamed_temporary_file.h"
#include "sync/model/bundle_hasher.h"
#include "sync/postgres/pg_bundle_chunks.h"

namespace feruna {
namespace {

// Writes all of `bytes` at the file's position; the errno of a failed write.
Result<Unit, int> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t count = ::write(fd, bytes.data(), bytes.size());
    if (count < 0 && errno == EINTR) continue;
    // A write of zero bytes would loop forever, so it is reported as EIO; after a short positive
    // write the loop writes the rest on its next turn.
    if (count <= 0) return make_err(count < 0 ? errno : EIO);
    bytes.remove_prefix(static_cast<size_t>(count));
  }
  return Unit{};
}

}  // namespace

Result<PgSpooledBundle, SyncStoreError> spool_pg_bundle(PgConnection& db,
                                                        const std::string& deck_uuid) {
  const std::string directory = temporary_directory().string();
  Result<UniqueFd, int> opened = open_unnamed_file(directory, "feruna-download-");
  if (!opened) {
    return make_err(SyncStoreError::io_errno("could not create sync server temporary bundle file",
                                             directory, opened.error()));
  }
  UniqueFd file = std::move(opened).value();
  BundleHasher hasher;
  FERUNA_TRY(
      const uint64_t length,
      stream_pg_bundle(db, deck_uuid, [&](std::string_view slice) -> Result<Unit, SyncStoreError> {
        FERUNA_RETURN_IF_ERROR_MAP(write_all(file.get(), slice), [&](int error) {
          return SyncStoreError::io_errno("could not write sync server temporary bundle file",
                                          directory, error);
        });
        // The slice is hashed only after it is fully written, so the hash never takes in bytes the
        // file failed to store.
        hasher.update(slice);
        return Unit{};
      }));
  return PgSpooledBundle{BundleFile{std::move(file), length, directory}, hasher.finish()};
}

}  // namespace feruna
