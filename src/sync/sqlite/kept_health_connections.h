#pragma once
// KeptHealthConnections: database connections that health checks hand back for the next
// check. Opening the database and parsing its schema is most of a health check's cost, so
// under load a check reuses a connection, but only while the database file is the very
// file it was opened on and unchanged since (same device, inode, size, modification and
// change times); any write or replacement makes the next check open afresh. Thread-safe.

#include <sys/stat.h>

#include <ctime>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "sync/model/sync_store_error.h"
#include "sync/sqlite/sqlite_connection.h"

namespace feruna {

class KeptHealthConnections {
 public:
  // A kept connection to the file `info` describes, or a new one opened on `path` with
  // SqliteConnection::open_existing (its errors) and the given busy time-out. Kept
  // connections to any other state of the file are closed.
  Result<SqliteConnection, SyncStoreError> take(const std::string& path, const struct stat& info,
                                                int busy_timeout_ms);
  // Keeps a connection whose check succeeded against the file `info` describes; at most a
  // few are kept, the rest closed.
  void give_back(SqliteConnection db, const struct stat& info);

 private:
  struct FileStamp {
    dev_t device;
    ino_t inode;
    off_t size;
    time_t modified_seconds;
    long modified_nanoseconds;
    time_t changed_seconds;
    long changed_nanoseconds;
    bool operator==(const FileStamp&) const = default;
  };
  static FileStamp stamp_of(const struct stat& info);

  std::mutex mutex_;
  std::vector<std::pair<FileStamp, SqliteConnection>> kept_;
};

}  // namespace feruna
