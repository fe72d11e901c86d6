#include "admin/storage_backup.h"

#include <system_error>

#include "admin/admin_database.h"
#include "admin/bundle_staging.h"
#include "admin/private_files.h"
#include "admin/stored_bundle.h"
#include "sync/sqlite/deck_rows.h"
#include "sync/sqlite/sqlite_transaction.h"
#include "sync/sqlite/sync_database.h"

namespace feruna {
namespace {

// A new attempt is due only when a damaged deck's live row changed after its snapshot was
// staged (an upload or deletion that came just after the lock); a few settle it.
constexpr int kAttempts = 5;

// The database copied into DEST and open, and whether every bundle file it names could be
// linked into `staging`.
struct StagedSnapshot {
  SqliteConnection copy;
  bool all_linked;
};

Result<StagedSnapshot, std::string> stage_snapshot(SqliteConnection& live,
                                                   const std::filesystem::path& destination,
                                                   BundleStaging& staging) {
  FERUNA_RETURN_IF_ERROR(copy_database(live, destination / kDatabaseFileName));
  // Read as the live one is, so that a copy of an older layout reads too.
  FERUNA_TRY(auto copy, open_existing_database(destination));
  FERUNA_TRY(auto all_linked, staging.link_all(copy));
  return StagedSnapshot{std::move(copy), all_linked};
}

// A staged snapshot. When an upload replaced a file between the copy and its link, the
// snapshot is taken again under the live database's write lock: the server's writers wait
// for the copy and the links (milliseconds for thousands of decks, well within their busy
// timeout), and every file that snapshot names exists unless it is damaged. Under steady
// uploads unlocked snapshots alone could all be spoilt.
Result<SqliteConnection, std::string> snapshot_and_stage(const std::filesystem::path& root,
                                                         const std::filesystem::path& destination,
                                                         BundleStaging& staging) {
  FERUNA_TRY(auto live, open_existing_database(root));
  {
    FERUNA_TRY(auto unlocked, stage_snapshot(live, destination, staging));
    if (unlocked.all_linked) return std::move(unlocked.copy);
  }  // closed before the locked copy replaces it
  const std::filesystem::path copy_path = destination / kDatabaseFileName;
  std::error_code error;
  std::filesystem::remove(copy_path, error);
  if (error) return make_err("could not remove " + copy_path.string() + ": " + error.message());
  // A connection of its own: SQLite's online backup refuses a source that is writing.
  FERUNA_TRY(auto writer, open_existing_database(root));
  if (auto begun = writer.begin(/*immediate=*/true); !begun) {
    return make_err("could not lock " + (root / kDatabaseFileName).string() + ": " +
                    begun.error().message());
  }
  const RollbackGuard unlock(writer);
  FERUNA_TRY(auto locked, stage_snapshot(live, destination, staging));
  return std::move(locked.copy);
}

// The file a deck's row names and the hash recorded for it; none without a row.
Result<std::optional<StoredBundle>, std::string> bundle_of(SqliteConnection& db,
                                                           const std::string& deck_uuid) {
  auto deck = lookup_deck(db, deck_uuid);
  if (!deck) return make_err(deck.error().message());
  if (!deck.value()) return std::optional<StoredBundle>();
  return std::optional<StoredBundle>(stored_bundle(**deck));
}

// Whether the live database still names, for every damaged deck, the file and hash the
// snapshot named: then the damage is in the root. An upload or a deck made again between
// the snapshot and its links changes the row, and a new snapshot is due.
Result<bool, std::string> damage_is_in_the_root(const std::filesystem::path& root,
                                                SqliteConnection& snapshot,
                                                const std::vector<DamagedBundle>& damaged) {
  FERUNA_TRY(auto live, open_existing_database(root));
  for (const DamagedBundle& deck : damaged) {
    FERUNA_TRY(auto then, bundle_of(snapshot, deck.deck_uuid));
    FERUNA_TRY(auto now, bundle_of(live, deck.deck_uuid));
    if (!then || !now || then->relative_path != now->relative_path ||
        then->recorded_hash != now->recorded_hash) {
      return false;
    }
  }
  return true;
}

// Empties DEST for the next attempt; it held nothing before the first.
Result<Unit, std::string> clear_destination(const std::filesystem::path& destination) {
  std::error_code error;
  for (std::filesystem::directory_iterator it(destination, error), end; !error && it != end;
       it.increment(error)) {
    std::filesystem::remove_all(it->path(), error);
    if (error) break;
  }
  if (error) {
    return make_err("could not clear backup destination: " + destination.string() + ": " +
                    error.message());
  }
  return Unit{};
}

// One snapshot and its copy; none when its damaged decks changed meanwhile.
Result<std::optional<BundleCopySummary>, std::string> attempt_backup(
    const std::filesystem::path& root, const std::filesystem::path& destination,
    BundleStaging& staging) {
  FERUNA_TRY(auto snapshot, snapshot_and_stage(root, destination, staging));
  FERUNA_TRY(auto copied,
             copy_bundle_files(snapshot, staging.directory(), root, destination, "backup: decks"));
  if (copied.damaged.empty()) return std::optional<BundleCopySummary>(std::move(copied));
  FERUNA_TRY(auto settled, damage_is_in_the_root(root, snapshot, copied.damaged));
  if (settled) return std::optional<BundleCopySummary>(std::move(copied));
  return std::optional<BundleCopySummary>();
}

}  // namespace

Result<BundleCopySummary, std::string> backup_storage(const std::filesystem::path& root,
                                                      const std::filesystem::path& destination) {
  FERUNA_TRY(auto empty, is_absent_or_empty(destination));
  if (!empty) return make_err("backup destination is not empty: " + destination.string());
  FERUNA_RETURN_IF_ERROR(make_private_directory(destination));
  BundleStaging staging(root);
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    auto done = attempt_backup(root, destination, staging);
    if (done && done.value()) return std::move(**done);
    // A half-written backup must not pass for one.
    FERUNA_RETURN_IF_ERROR(clear_destination(destination));
    if (!done) return make_err(std::move(done).error());
  }
  return make_err(std::string("bundle files kept changing during ") + std::to_string(kAttempts) +
                  " database snapshots; try again");
}

}  // namespace feruna
