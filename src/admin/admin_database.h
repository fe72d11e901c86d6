#pragma once
// The storage root's metadata database as the admin tool reaches it: only an existing
// database is opened (the tool never creates one; the commands that write or export migrate
// an older layout first, as a server's start would), and whole-database copies go through
// SQLite's online backup, which is consistent while a server writes.

#include <filesystem>
#include <string>

#include "base/result.h"
#include "sync/sqlite/sqlite_connection.h"

namespace feruna {

// Opens root/feruna-sync.sqlite3 with the server's connection settings. A decks table of an
// older layout reads, on this connection, with the columns of the current one. Errors:
// "no sync server database in {root}", "could not open {path}: {SQLite text}".
Result<SqliteConnection, std::string> open_existing_database(const std::filesystem::path& root);

// As open_existing_database, after bringing a database of an older layout (a root that no
// upgraded server has opened) to the current one with the server's migration, under the
// storage-root lock: a running server has migrated its database at its start, so an older
// layout means none runs on it, and none can start while the migration runs. A current
// layout is opened beside running servers without the lock. Extra errors: "could not migrate
// the database to schema version {n}: {the lock's or the migration's error}".
Result<SqliteConnection, std::string> open_current_database(const std::filesystem::path& root);

// Copies the whole of `source` into the new file `destination` (0600; refused when it
// exists), retrying while the source is busy. Errors: the file's creation error,
// "could not copy database to {path}: {SQLite text}".
Result<Unit, std::string> copy_database(SqliteConnection& source,
                                        const std::filesystem::path& destination);

// The single value of a query that returns one integer.
Result<int64_t, std::string> query_integer(SqliteConnection& db, std::string_view sql);

}  // namespace feruna
