/*
 * Reads one owner's account snapshot. Inside a deferred read transaction it queries the decks,
 * sessions and privacy acceptances, and opens each deck's bundle file. Once that transaction has
 * ended, it passes the records to the reader, then each file, read in 64 KiB slices. A file that
 * cannot be opened and is no longer present counts as replaced by a later upload; the whole
 * snapshot is then taken again, and on the fifth such attempt that open error is returned.
 */
#include "sync/sqlite/sqlite_account_snapshot.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "sync/bundle_tree/row_bundle_file.h"
#include "sync/sqlite/account_rows.h"
#include "sync/sqlite/deck_rows.h"
#include "sync/sqlite/sqlite_transaction.h"

namespace feruna {
namespace {

// Snapshots taken before a missing file counts as missing: each retry follows an upload
// that committed meanwhile.
constexpr int kSnapshotAttempts = 5;

struct OpenedSnapshot {
  AccountRecords records;
  std::vector<BundleFile> files;       // one per deck
  std::optional<SyncStoreError> gone;  // a file replaced after the transaction began
};

// Files and bundle_bytes are filled in deck order, so index i in each matches decks[i]. On the
// first missing file it stops early with `gone` set, leaving both lists partial; the caller throws
// them away.
Result<Unit, SyncStoreError> open_files(const BundleBlobStore& bundles, OpenedSnapshot& opened) {
  for (const DeckRecord& deck : opened.records.decks) {
    const std::string name = row_bundle_file_name(deck);
    auto file = bundles.open_bundle_file(deck.deck_uuid, name);
    if (!file) {
      // A file that is still present but failed to open is a real failure. Only an absent file is
      // treated as replaced.
      FERUNA_TRY(auto present, bundles.has_bundle_file(deck.deck_uuid, name));
      if (present) return make_err(std::move(file).error());
      opened.gone = std::move(file).error();
      return Unit{};
    }
    opened.records.bundle_bytes.push_back(file->length);
    opened.files.push_back(std::move(file).value());
  }
  return Unit{};
}

Result<OpenedSnapshot, SyncStoreError> open_snapshot(SqliteConnection& db,
                                                     const BundleBlobStore& bundles,
                                                     const std::string& owner) {
  FERUNA_RETURN_IF_ERROR(db.begin(false));
  // Rolls back the read-only transaction when open_snapshot returns, on success or error. The
  // files opened inside it stay open and keep their bytes.
  const RollbackGuard snapshot(db);
  OpenedSnapshot opened{{owner, {}, {}, {}}, {}, std::nullopt};
  FERUNA_TRY(auto decks,
             query_decks(db, "FROM decks WHERE owner_identity = ?1 ORDER BY deck_uuid", owner));
  opened.records.decks = std::move(decks);
  FERUNA_TRY(auto sessions, select_sqlite_owner_sessions(db, owner));
  opened.records.sessions = std::move(sessions);
  FERUNA_TRY(auto acceptances, select_sqlite_privacy_acceptances(db, owner));
  opened.records.acceptances = std::move(acceptances);
  FERUNA_RETURN_IF_ERROR(open_files(bundles, opened));
  return opened;
}

Result<Unit, SyncStoreError> read_slices(const BundleFile& file, const BundleSliceSink& sink) {
  std::vector<char> buffer(size_t{1} << 16);
  // Example with length 150000: the reads are 65536, 65536 and 18928 bytes. A zero-length file is
  // never read, and the sink is never called.
  for (uint64_t offset = 0; offset < file.length;) {
    const size_t wanted =
        static_cast<size_t>(std::min<uint64_t>(buffer.size(), file.length - offset));
    auto read = read_bundle_file_at(file, offset, buffer.data(), wanted);
    if (!read) {
      return make_err(SyncStoreError::io_errno("could not read sync server bundle file", file.path,
                                               read.error().number));
    }
    FERUNA_RETURN_IF_ERROR(sink(std::string_view(buffer.data(), wanted)));
    offset += wanted;
  }
  return Unit{};
}

}  // namespace

Result<Unit, SyncStoreError> read_sqlite_account_snapshot(SqliteConnection& db,
                                                          const BundleBlobStore& bundles,
                                                          const std::string& owner_identity,
                                                          AccountSnapshotReader& reader) {
  for (int attempt = 1;; ++attempt) {
    FERUNA_TRY(auto opened, open_snapshot(db, bundles, owner_identity));
    if (opened.gone) {
      // Attempts run from 1 to kSnapshotAttempts. Each earlier gone snapshot is dropped and taken
      // again.
      if (attempt == kSnapshotAttempts) return make_err(std::move(*opened.gone));
      continue;
    }
    FERUNA_RETURN_IF_ERROR(reader.records(opened.records));
    for (size_t index = 0; index < opened.files.size(); ++index) {
      // The pointer stays valid because `opened.files` does not change while the reader runs. The
      // slices can only be read during this call to reader.bundle, while `opened` lives.
      const BundleFile* file = &opened.files[index];
      const SnapshotBundle bytes{
          file->path, [file](const BundleSliceSink& sink) { return read_slices(*file, sink); }};
      FERUNA_RETURN_IF_ERROR(reader.bundle(opened.records.decks[index], bytes));
    }
    return Unit{};
  }
}

}  // namespace feruna
