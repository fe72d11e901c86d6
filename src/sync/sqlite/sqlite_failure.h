#pragma once
// How the SQLite store judges its failures: a busy or locked database (SQLITE_BUSY or
// SQLITE_LOCKED as primary code, whatever the extended code) is Busy, since another
// writer holds the lock and trying again can succeed; every other code is a Database error.

#include <string>

#include "sync/model/sync_store_error.h"

namespace feruna {

// `result_code` is SQLite's (extended) result code, `message` its error text.
SyncStoreError sqlite_failure(int result_code, std::string message);

}  // namespace feruna
