#include "admin/admin_database.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>

#include "admin/private_files.h"
#include "sync/sqlite/sync_database.h"
#include "sync/sqlite/sync_schema.h"

namespace feruna {
namespace {

constexpr auto kBusyPause = std::chrono::milliseconds(20);
// A writer holds its lock for one transaction; a full minute of busy is a stuck server.
constexpr int kBusyAttempts = 3000;

// A database of an older layout (a backup, or a root that no upgraded server has opened yet)
// has decks without bundle_incarnation: its rows have none, and their files keep the plain
// names. A view of this connection alone supplies the column; the file stays as it is.
Result<Unit, std::string> read_older_decks_as_current(SqliteConnection& db) {
  auto missing =
      query_integer(db,
                    "SELECT EXISTS (SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = "
                    "'decks') AND NOT EXISTS (SELECT 1 FROM pragma_table_info('decks') WHERE "
                    "name = 'bundle_incarnation')");
  if (!missing) return make_err(std::move(missing).error());
  if (missing.value() == 0) return Unit{};
  auto viewed =
      db.exec("CREATE TEMP VIEW decks AS SELECT *, NULL AS bundle_incarnation FROM main.decks");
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
