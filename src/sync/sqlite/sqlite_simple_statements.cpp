/*
 * Helpers that prepare a kept statement, bind text parameters by position, then run it, count its
 * changed rows, or read one value from the first row. Each goes through prepare_bound, so a failed
 * prepare returns before any binding.
 */
#include "sync/sqlite/sqlite_simple_statements.h"

#include "base/result.h"

namespace feruna {
namespace {

Result<SqliteStatement, SyncStoreError> prepare_bound(
    SqliteConnection& db, std::string_view sql, std::initializer_list<std::string_view> texts) {
  auto statement = db.prepare_kept(sql);
  if (!statement) return statement;
  // The first text goes to ?1, the second to ?2, and so on in list order.
  int index = 1;
  for (const std::string_view text : texts) statement.value().bind(index++, text);
  return statement;
}

}  // namespace

Result<Unit, SyncStoreError> run_statement(SqliteConnection& db, std::string_view sql,
                                           std::initializer_list<std::string_view> texts) {
  FERUNA_TRY(auto statement, prepare_bound(db, sql, texts));
  return statement.run();
}

Result<uint64_t, SyncStoreError> run_counting_changes(
    SqliteConnection& db, std::string_view sql, std::initializer_list<std::string_view> texts) {
  FERUNA_RETURN_IF_ERROR(run_statement(db, sql, texts));
  // Counts rows changed by the last statement finished on this connection, which is the one just
  // run.
  return static_cast<uint64_t>(sqlite3_changes64(db.handle()));
}

Result<uint64_t, SyncStoreError> select_count(SqliteConnection& db, std::string_view sql,
                                              std::initializer_list<std::string_view> texts) {
  FERUNA_TRY(auto statement, prepare_bound(db, sql, texts));
  FERUNA_TRY(auto row, statement.step());
  // No row reads as 0; a negative value is refused as invalid metadata rather than cast to a huge
  // unsigned number.
  const int64_t count = row ? statement.integer(0) : 0;
  if (count < 0) return make_err(SyncStoreError::invalid_metadata("row count is out of range"));
  return static_cast<uint64_t>(count);
}

Result<std::optional<std::string>, SyncStoreError> select_text(
    SqliteConnection& db, std::string_view sql, std::initializer_list<std::string_view> texts) {
  FERUNA_TRY(auto statement, prepare_bound(db, sql, texts));
  FERUNA_TRY(auto row, statement.step());
  if (!row) return std::optional<std::string>();
  return std::optional<std::string>(statement.text(0));
}

}  // namespace feruna
