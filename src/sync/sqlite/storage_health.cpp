#include "sync/sqlite/storage_health.h"

#include <sys/stat.h>

#include "base/result.h"
#include "sync/bundle_tree/deck_directory.h"
#include "sync/bundle_tree/storage_checks.h"
#include "sync/bundle_tree/storage_root.h"
#include "sync/model/unix_time.h"
#include "sync/sqlite/orphaned_tree_guard.h"
#include "sync/sqlite/sqlite_connection.h"
#include "sync/sqlite/sqlite_transaction.h"
#include "sync/sqlite/sync_database.h"

namespace feruna {
namespace {

// A busy writer is no problem; the store's own operations wait as long.
constexpr int kBusyTimeoutMs = 15000;

Result<SqliteConnection, SyncStoreError> open_for_health(const std::filesystem::path& database) {
  FERUNA_TRY(auto db, SqliteConnection::open_existing(database.string()));
  sqlite3_busy_timeout(db.handle(), kBusyTimeoutMs);
  return db;
}

}  // namespace

Result<Unit, SyncStoreError> check_storage_health(const std::filesystem::path& root,
                                                  KeptHealthConnections* kept) {
  // A directory that does not exist yet is made by the first operation that needs it.
  FERUNA_TRY(const bool present, check_storage_directory_if_present(
                                     root, "could not inspect sync server storage directory"));
  if (!present) return Unit{};
  FERUNA_RETURN_IF_ERROR(check_storage_directory_if_present(
      root / kBundlesDirectoryName, "could not inspect sync server bundle directory"));
  FERUNA_TRY(auto opened, open_storage_root(root));
  const std::filesystem::path database = root / kDatabaseFileName;
  auto guarded = refuse_missing_database(opened, database);
  if (!guarded) return guarded;
  FERUNA_TRY(auto presence,
             check_storage_file(database, "could not inspect sync server database file"));
  if (presence == StorageFilePresence::Absent) return Unit{};  // created on first use
  struct stat file {};
  // Without a stamp of the file nothing is kept, and the check opens afresh.
  if (kept != nullptr && ::stat(database.c_str(), &file) != 0) kept = nullptr;
  FERUNA_TRY(auto db, kept != nullptr ? kept->take(database.string(), file, kBusyTimeoutMs)
                                      : open_for_health(database));
  // One read transaction: the database is locked and its journal looked for once, not
  // once per statement.
  FERUNA_RETURN_IF_ERROR(in_transaction<Unit>(
      db, TransactionBegin::Deferred,
      [&](SqliteConnection& reading) -> Result<Unit, SyncStoreError> {
        FERUNA_TRY(auto schema, inspect_schema(reading));
        // The lost-database check reads the decks table, which only the current layout
        // promises.
        if (schema != SchemaState::Current) return Unit{};
        return refuse_empty_database(reading, opened, database, unix_seconds_now());
      }));
  if (kept != nullptr) kept->give_back(std::move(db), file);
  return Unit{};
}

}  // namespace feruna
