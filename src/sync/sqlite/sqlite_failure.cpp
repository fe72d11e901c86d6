/*
 * Classifies a SQLite failure as a busy-database or a general database store error.
 */
#include "sync/sqlite/sqlite_failure.h"

#include <sqlite3.h>

#include <utility>

namespace feruna {

SyncStoreError sqlite_failure(int result_code, std::string message) {
  // Extended codes keep the primary code in the low byte.
  const int primary = result_code & 0xff;
  if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) {
    return SyncStoreError::busy_database(std::move(message));
  }
  return SyncStoreError::database(std::move(message));
}

}  // namespace feruna
