/*
 * Pools at most eight open SQLite connections, each tagged with a stamp of the database file's
 * stat data. take first closes every kept connection whose stamp differs from the caller's stat
 * and hands out a matching one; only when none matches does it open a new connection. give_back
 * files a connection under the stamp of the stat it was checked against, so the stamp describes
 * the file state the connection last saw.
 */
#include "sync/sqlite/kept_health_connections.h"

#include <algorithm>
#include <iterator>

namespace feruna {

namespace {

// Enough for the checks that run at once on a small machine; more would only hold memory.
constexpr size_t kMaxKept = 8;

}  // namespace

// Reuse needs every field to match: a write changes size or the modification and change times, and
// a replaced file has another inode or device.
KeptHealthConnections::FileStamp KeptHealthConnections::stamp_of(const struct stat& info) {
  return {info.st_dev,          info.st_ino,         info.st_size,        info.st_mtim.tv_sec,
          info.st_mtim.tv_nsec, info.st_ctim.tv_sec, info.st_ctim.tv_nsec};
}

Result<SqliteConnection, SyncStoreError> KeptHealthConnections::take(const std::string& path,
                                                                     const struct stat& info,
                                                                     int busy_timeout_ms) {
  const FileStamp wanted = stamp_of(info);
  {
    // Closed outside the lock: closing touches the file system.
    std::vector<std::pair<FileStamp, SqliteConnection>> stale;
    std::unique_lock lock(mutex_);
    // partition puts matching entries first; everything from `other` on belongs to another state
    // of the file and moves into `stale`. `stale` is declared before the lock, so it is destroyed
    // after the lock is released.
    const auto other = std::partition(kept_.begin(), kept_.end(),
                                      [&](const auto& entry) { return entry.first == wanted; });
    std::move(other, kept_.end(), std::back_inserter(stale));
    kept_.erase(other, kept_.end());
    if (!kept_.empty()) {
      // Hands out the last matching entry, which is the most recently returned one.
      SqliteConnection db = std::move(kept_.back().second);
      kept_.pop_back();
      return db;
    }
  }
  FERUNA_TRY(auto db, SqliteConnection::open_existing(path));
  sqlite3_busy_timeout(db.handle(), busy_timeout_ms);
  return db;
}

void KeptHealthConnections::give_back(SqliteConnection db, const struct stat& info) {
  const std::lock_guard lock(mutex_);
  // With eight already kept, the connection is not stored and closes when `db` is destroyed.
  if (kept_.size() < kMaxKept) kept_.emplace_back(stamp_of(info), std::move(db));
}

}  // namespace feruna
