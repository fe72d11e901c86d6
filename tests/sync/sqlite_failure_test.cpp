/*
 * Checks that sqlite_failure turns any SQLite code into a Database error whose message adds a
 * fixed prefix to the given text, and marks it busy only when the primary code, the low byte of an
 * extended code, is SQLITE_BUSY or SQLITE_LOCKED.
 */
#include "sync/sqlite/sqlite_failure.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace feruna {
namespace {

TEST(SqliteFailure, BusyOnlyForBusyAndLockedPrimaryCodes) {
  struct Case {
    int code;
    bool busy;
  };
  // SQLITE_IOERR_LOCK mentions a lock, but its primary code is IOERR, so it must not count as
  // busy.
  const Case cases[] = {
      {SQLITE_BUSY, true},
      {SQLITE_LOCKED, true},
      {SQLITE_BUSY_SNAPSHOT, true},
      {SQLITE_BUSY_TIMEOUT, true},
      {SQLITE_LOCKED_SHAREDCACHE, true},
      {SQLITE_ERROR, false},
      {SQLITE_CORRUPT, false},
      {SQLITE_FULL, false},
      {SQLITE_IOERR_LOCK, false},
      {SQLITE_CANTOPEN, false},
      {SQLITE_CONSTRAINT_UNIQUE, false},
  };
  for (const Case& c : cases) {
    const SyncStoreError error = sqlite_failure(c.code, "database is locked");
    EXPECT_EQ(error.kind(), SyncStoreError::Kind::Database) << c.code;
    EXPECT_EQ(error.is_busy(), c.busy) << c.code;
    EXPECT_EQ(error.message(), "sync server database error: database is locked") << c.code;
  }
}

}  // namespace
}  // namespace feruna
