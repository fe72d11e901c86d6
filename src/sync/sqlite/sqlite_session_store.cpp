// Sessions and the account-existence test of the persistent store. Bearer tokens are stored
// only as their digest, so a copy of the database does not hand out working credentials.

#include "base/result.h"
#include "sync/model/auth_token.h"
#include "sync/sqlite/account_rows.h"
#include "sync/sqlite/sqlite_simple_statements.h"
#include "sync/sqlite/sqlite_sync_store.h"

namespace feruna {

Result<CreatedSession, SyncStoreError> SqliteSyncStore::create_session(
    const std::string& owner_identity) {
  FERUNA_TRY(auto db, connection());
  return insert_sqlite_session(db, owner_identity, clock_());
}

Result<std::optional<std::string>, SyncStoreError> SqliteSyncStore::lookup_session(
    const std::string& bearer_token) {
  FERUNA_TRY(auto db, connection());
  return select_text(db, "SELECT owner_identity FROM auth_sessions WHERE bearer_token = ?1",
                     {token_digest(bearer_token)});
}

Result<bool, SyncStoreError> SqliteSyncStore::revoke_session(const std::string& bearer_token) {
  FERUNA_TRY(auto db, connection());
  FERUNA_TRY(auto removed,
             run_counting_changes(db, "DELETE FROM auth_sessions WHERE bearer_token = ?1",
                                  {token_digest(bearer_token)}));
  return removed > 0;
}

Result<uint64_t, SyncStoreError> SqliteSyncStore::revoke_owner_sessions(
    const std::string& owner_identity) {
  FERUNA_TRY(auto db, connection());
  return delete_sqlite_owner_sessions(db, owner_identity);
}

Result<bool, SyncStoreError> SqliteSyncStore::account_exists(const std::string& owner_identity) {
  FERUNA_TRY(auto db, connection());
  return sqlite_account_exists(db, owner_identity);
}

}  // namespace feruna
