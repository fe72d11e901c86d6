#pragma once
// Short forms for the one-shot statements of the login and session records: each prepares,
// binds its text parameters as ?1, ?2, ... in order, and runs to completion.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "sync/model/sync_store_error.h"
#include "sync/sqlite/sqlite_connection.h"

namespace feruna {

// Runs a statement that returns no rows.
Result<Unit, SyncStoreError> run_statement(SqliteConnection& db, std::string_view sql,
                                           std::initializer_list<std::string_view> texts);

// Runs a statement that returns no rows; how many rows it changed.
Result<uint64_t, SyncStoreError> run_counting_changes(
    SqliteConnection& db, std::string_view sql, std::initializer_list<std::string_view> texts);

// The first column of the first row as a non-negative integer (COUNT, EXISTS).
Result<uint64_t, SyncStoreError> select_count(SqliteConnection& db, std::string_view sql,
                                              std::initializer_list<std::string_view> texts);

// The first column of the first row as text, or none without a row.
Result<std::optional<std::string>, SyncStoreError> select_text(
    SqliteConnection& db, std::string_view sql, std::initializer_list<std::string_view> texts);

}  // namespace feruna
