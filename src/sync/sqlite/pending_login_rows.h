#pragma once
// The oauth_pending_logins rows of the persistent store.

#include <optional>
#include <string>

#include "base/result.h"
#include "sync/model/pending_login.h"
#include "sync/model/sync_store_error.h"
#include "sync/sqlite/sqlite_connection.h"

namespace feruna {

// The row with this login token, checked against the record invariants (a violating row is
// the Auth Input error naming its first bad column), or none; a row created before
// `now` - 900 seconds is expired and never found, whether or not it was purged yet.
Result<std::optional<PendingLogin>, SyncStoreError> select_pending_login(
    SqliteConnection& db, const std::string& login_token, int64_t now);

// Deletes the pending logins created before `now` - 900 seconds.
Result<Unit, SyncStoreError> purge_expired_pending_logins(SqliteConnection& db, int64_t now);

// Inserts a new row; the acceptance columns are left NULL.
Result<Unit, SyncStoreError> insert_pending_login(SqliteConnection& db, const PendingLogin& login);

// Writes instance, client, redirect URI, expected owner and browser nonce digest of the
// login's row, and its four acceptance columns when `with_acceptance`.
Result<Unit, SyncStoreError> update_pending_login_row(SqliteConnection& db,
                                                      const PendingLogin& login,
                                                      bool with_acceptance);

}  // namespace feruna
