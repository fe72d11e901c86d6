#pragma once
// The storage root's metadata database as the admin tool reaches it: only an existing
// database is opened (the tool never creates or migrates one), and whole-database copies
// go through SQLite's online backup, which is consistent while a server writes.

#include <filesystem>
#include <string>

#include "base/result.h"
#include "sync/sqlite/sqlite_connection.h"

namespace feruna {

// Opens root/feruna-sync.sqlite3 with the server's connection settings. A decks table of an
// older layout reads, on this connection, with the columns of the current one. Errors:
// "no sync server database in {root}", "could not open {path}: {SQLite text}".
Result<SqliteConnection, std::string> open_existing_database(const std::filesystem::path& root);

// Copies the whole of `source` into the new file `destination` (0600; refused when it
// exists), retrying while the source is busy. Errors: the file's creation error,
// "could not copy database to {path}: {SQLite text}".
Result<Unit, std::string> copy_database(SqliteConnection& source,
                                        const std::filesystem::path& destination);

// The single value of a query that returns one integer.
Result<int64_t, std::string> query_integer(SqliteConnection& db, std::string_view sql);

}  // namespace feruna
