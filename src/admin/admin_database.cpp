#include "admin/admin_database.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>

#include "admin/private_files.h"
#include "sync/bundle_tree/storage_root_lock.h"
#include "sync/sqlite/sync_database.h"
#include "sync/sqlite/sync_schema.h"

namespace feruna {
namespace {

constexpr auto kBusyPause = std::chrono::milliseconds(20);
// A writer holds its lock for one transaction; a full minute of busy is a stuck server.
constexpr int kBusyAttempts = 3000;

// The decks columns later layouts added, with the value an older row has in them.
constexpr std::pair<std::string_view, std::string_view> kAddedDeckColumns[] = {
    {"deck_title", "NULL"},
    {"deck_name", "NULL"},
    {"deck_card_count", "NULL"},
    {"deck_audio_file_count", "NULL"},
    {"deck_managed_audio_file_count", "NULL"},
    {"deck_audio_formats", "''"},
    {"derivation_version", "1"},
    {"bundle_incarnation", "NULL"},
    {"content_bundle_length", "NULL"},
};

// A database of an older layout (a backup, or a root that no upgraded server has opened yet)
// lacks some decks columns: its rows were written without them (no incarnation, so their
// files keep the plain names; the first derivation engine). A view of this connection alone
// supplies them; the file stays as it is.
Result<Unit, std::string> read_older_decks_as_current(SqliteConnection& db) {
  std::string added;
  for (const auto& [column, value] : kAddedDeckColumns) {
    auto missing = query_integer(
        db,
        "SELECT EXISTS (SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = "
        "'decks') AND NOT EXISTS (SELECT 1 FROM pragma_table_info('decks') WHERE name = '" +
            std::string(column) + "')");
    if (!missing) return make_err(std::move(missing).error());
    if (missing.value() != 0) added += ", " + std::string(value) + " AS " + std::string(column);
  }
  if (added.empty()) return Unit{};
  auto viewed = db.exec("CREATE TEMP VIEW decks AS SELECT *" + added + " FROM main.decks");
  if (!viewed) return make_err(viewed.error().message());
  return Unit{};
}

}  // namespace

Result<SqliteConnection, std::string> open_existing_database(const std::filesystem::path& root) {
  const std::filesystem::path path = root / kDatabaseFileName;
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return make_err("no sync server database in " + root.string());
  }
  auto db = SqliteConnection::open_existing(path.string());
  if (!db) return make_err("could not open " + path.string() + ": " + db.error().text());
  if (auto configured = db->exec(kConnectionBatch); !configured) {
    return make_err("could not open " + path.string() + ": " + configured.error().text());
  }
  if (auto older = read_older_decks_as_current(db.value()); !older) {
    return make_err("could not open " + path.string() + ": " + older.error());
  }
  return std::move(db).value();
}

Result<SqliteConnection, std::string> open_current_database(const std::filesystem::path& root) {
  {
    FERUNA_TRY(auto db, open_existing_database(root));
    auto state = inspect_schema(db);
    if (!state) return make_err("could not open " + root.string() + ": " + state.error().message());
    // A file without any layout is no store, and the tool creates none.
    if (state.value() != SchemaState::Older) return db;
  }  // closed: its view of older decks must not outlive the migration
  const std::string failed = "could not migrate the database to schema version " +
                             std::to_string(kSqliteSchemaVersion) + ": ";
  auto lock = lock_storage_root(root.string(), "feruna-sync-admin");
  if (!lock) return make_err(failed + lock.error());
  if (auto migrated = open_database(root); !migrated) {
    return make_err(failed + migrated.error().message());
  }
  return open_existing_database(root);
}

Result<Unit, std::string> copy_database(SqliteConnection& source,
                                        const std::filesystem::path& destination) {
  // Created here first, so that the copy is owner-only from its first byte.
  if (auto created = write_private_file(destination, ""); !created) return created;
  auto target = SqliteConnection::open_existing(destination.string());
  if (!target) {
    return make_err("could not copy database to " + destination.string() + ": " +
                    target.error().text());
  }
  const auto fail = [&](std::string_view text) -> Result<Unit, std::string> {
    return make_err("could not copy database to " + destination.string() + ": " +
                    std::string(text));
  };
  std::unique_ptr<sqlite3_backup, int (*)(sqlite3_backup*)> backup(
      sqlite3_backup_init(target->handle(), "main", source.handle(), "main"),
      sqlite3_backup_finish);
  if (!backup) return fail(sqlite3_errmsg(target->handle()));
  for (int attempt = 0;; ++attempt) {
    const int code = sqlite3_backup_step(backup.get(), -1);
    if (code == SQLITE_DONE) break;
    if ((code == SQLITE_BUSY || code == SQLITE_LOCKED) && attempt < kBusyAttempts) {
      std::this_thread::sleep_for(kBusyPause);
      continue;
    }
    return fail(sqlite3_errstr(code));
  }
  if (const int code = sqlite3_backup_finish(backup.release()); code != SQLITE_OK) {
    return fail(sqlite3_errstr(code));
  }
  return Unit{};
}

Result<int64_t, std::string> query_integer(SqliteConnection& db, std::string_view sql) {
  auto statement = db.prepare(sql);
  if (!statement) return make_err(statement.error().message());
  auto row = statement->step();
  if (!row) return make_err(row.error().message());
  if (!row.value()) return make_err("no result for " + std::string(sql));
  return statement->integer(0);
}

}  // namespace feruna
