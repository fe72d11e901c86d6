/*
 * Prepares one SQL statement, binds text parameters to ?1, ?2 and so on in the order given, and
 * then runs it, counts the rows it changed, or reads the first column of its first row. Each
 * failure from preparing or stepping goes back to the caller as the SyncStoreError it already is.
 */
#include "sync/sqlite_simple_statements.h"

namespace feruna {
namespace {

Result<SqliteStatement, SyncStoreError> prepare_bound(
    SqliteConnection& db, std::string_view sql, std::initializer_list<std::string_view> texts) {
  auto statement = db.prepare(sql);
  if (!statement) return statement;
  // SQLite parameter numbers start at 1: the i-th text goes to ?i, so {owner} fills ?1, and a
  // statement using ?1 several times, as account_exists does, needs one text.
  int index = 1;
  for (const std::string_view text : texts) statement.value().bind(index++, text);
  return statement;
}

}  // namespace

Result<Unit, SyncStoreError> run_statement(SqliteConnection& db, std::string_view sql,
                                           std::initializer_list<std::string_view> texts) {
  auto statement = prepare_bound(db, sql, texts);
  if (!statement) return make_err(std::move(statement).error());
  return statement.value().run();
}

Result<uint64_t, SyncStoreError> run_counting_changes(
    SqliteConnection& db, std::string_view sql, std::initializer_list<std::string_view> texts) {
  auto ran = run_statement(db, sql, texts);
  if (!ran) return make_err(std::move(ran).error());
  // sqlite3_changes64 reports the rows changed by the connection's latest finished INSERT, UPDATE
  // or DELETE, so it is read right after the run with no other statement in between.
  return static_cast<uint64_t>(sqlite3_changes64(db.handle()));
}

Result<uint64_t, SyncStoreError> select_count(SqliteConnection& db, std::string_view sql,
                                              std::initializer_list<std::string_view> texts) {
  auto statement = prepare_bound(db, sql, texts);
  if (!statement) return make_err(std::move(statement).error());
  auto row = statement.value().step();
  if (!row) return make_err(std::move(row).error());
  // No row counts as 0; a negative value is refused rather than cast into a huge unsigned count.
  const int64_t count = row.value() ? statement.value().integer(0) : 0;
  if (count < 0) return make_err(SyncStoreError::invalid_metadata("row count is out of range"));
  return static_cast<uint64_t>(count);
}

Result<std::optional<std::string>, SyncStoreError> select_text(
    SqliteConnection& db, std::string_view sql, std::initializer_list<std::string_view> texts) {
  auto statement = prepare_bound(db, sql, texts);
  if (!statement) return make_err(std::move(statement).error());
  auto row = statement.value().step();
  if (!row) return make_err(std::move(row).error());
  // Only the first row is read; none gives an empty optional.
  if (!row.value()) return std::optional<std::string>();
  return std::optional<std::string>(statement.value().text(0));
}

}  // namespace feruna
