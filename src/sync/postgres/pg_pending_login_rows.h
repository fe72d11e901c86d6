#pragma once
// The oauth_pending_logins rows of the PostgreSQL store, as pending_login_rows.h keeps them
// in SQLite.

#include <optional>
#include <string>

#include "base/result.h"
#include "sync/model/pending_login.h"
#include "sync/model/sync_store_error.h"
#include "sync/postgres/pg_connection.h"

namespace feruna {

// The unexpired row with this token, checked against the record invariants (a violating row
// is the Auth Input error naming its first bad column), or none; locked for update. With
// `taken_by`, a browser nonce digest, only a row bound to that browser is found, and it is
// deleted by the same statement, so that concurrent callers cannot both get it.
Result<std::optional<PendingLogin>, SyncStoreError> select_pg_pending_login(
    PgConnection& db, const std::string& login_token, int64_t now,
    const std::optional<std::string>& taken_by);

// Deletes the pending logins created before `now` - 900 seconds.
Result<Unit, SyncStoreError> purge_expired_pg_pending_logins(PgConnection& db, int64_t now);

// Inserts a new row; the acceptance columns are left NULL.
Result<Unit, SyncStoreError> insert_pg_pending_login(PgConnection& db, const PendingLogin& login);

// Writes instance, client, redirect URI, expected owner and browser nonce digest, and the
// four acceptance columns when `with_acceptance`.
Result<Unit, SyncStoreError> update_pg_pending_login(PgConnection& db, const PendingLogin& login,
                                                     bool with_acceptance);

}  // namespace feruna
