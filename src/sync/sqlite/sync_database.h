#pragma once
// open_database: the metadata database "feruna-sync.sqlite3" directly inside the storage
// root, opened on a version-11 layout. Older layouts (versions 1 to 10) are migrated.

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/result.h"
#include "sync/model/sync_store_error.h"
#include "sync/sqlite/sqlite_connection.h"

namespace feruna {

inline constexpr std::string_view kDatabaseFileName = "feruna-sync.sqlite3";

struct DatabaseOptions {
  // Replaces the 15000 ms busy timeout of the connection batch; tests use a short one so
  // that a held write lock turns into Busy quickly.
  std::optional<int> busy_timeout_ms;
};

// Ensures the storage directory, checks or exclusively creates the database file (a
// symlink or a non-file is refused with the storage-file check errors; creation failure
// is Io "could not create sync server database file"), checks containment, opens the
// connection, creates or migrates the schema, backfills reservations and converts plain
// session tokens to their digest form. Errors: the storage checks' errors, Database
// errors, and InvalidMetadata "unsupported sync server schema version" for version rows
// other than exactly one of 1 to 11 (the database is then left unchanged).
Result<SqliteConnection, SyncStoreError> open_database(const std::filesystem::path& root,
                                                       const DatabaseOptions& options = {});

// The layout an open database holds, read without changing anything: Absent (no version
// table or no version row; opening creates it), Older (version 1 to 9; opening migrates
// it) or Current (version 11). Other version rows are InvalidMetadata "unsupported sync
// server schema version", as open_database says.
enum class SchemaState { Absent, Older, Current };
Result<SchemaState, SyncStoreError> inspect_schema(SqliteConnection& db);

}  // namespace feruna
