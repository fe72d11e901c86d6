// Sessions and the account-existence test of the persistent store. Bearer tokens are stored
// only as their digest, so a copy of the database does not hand out working credentials.

#include "base/result.h"
#include "sync/model/auth_token.h"
#include "sync/sqlite/sqlite_simple_statements.h"
#include "sync/sqlite/sqlite_sync_store.h"
#include "sync/store_input.h"

namespace feruna {

Result<CreatedSession, SyncStoreError> SqliteSyncStore::create_session(
    const std::string& owner_identity) {
  FERUNA_TRY_MAP(auto token, new_bearer_token(), SyncStoreError::auth);
  FERUNA_TRY(auto owner, require_store_line("owner_identity", owner_identity));
  const int64_t now = clock_();
  FERUNA_TRY(auto db, connection());
  FERUNA_TRY(
      auto insert,
      db.prepare(
          "INSERT INTO auth_sessions (bearer_token, owner_identity, created_at_unix_seconds) "
          "VALUES (?1, ?2, ?3)"));
  const std::string digest = token_digest(token);
  FERUNA_RETURN_IF_ERROR(
      insert.bind(1, std::string_view(digest)).bind(2, std::string_view(owner)).bind(3, now).run());
  return CreatedSession{std::move(token), std::move(owner)};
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
  return run_counting_changes(db, "DELETE FROM auth_sessions WHERE owner_identity = ?1",
                              {owner_identity});
}

Result<bool, SyncStoreError> SqliteSyncStore::account_exists(const std::string& owner_identity) {
  FERUNA_TRY(auto owner, require_store_line("owner_identity", owner_identity));
  FERUNA_TRY(auto db, connection());
  FERUNA_TRY(
      auto exists,
      select_count(
          db,
          "SELECT EXISTS(SELECT 1 FROM account_privacy_acceptances WHERE owner_identity = ?1) "
          "OR EXISTS(SELECT 1 FROM decks WHERE owner_identity = ?1) "
          "OR EXISTS(SELECT 1 FROM auth_sessions WHERE owner_identity = ?1) "
          "OR EXISTS(SELECT 1 FROM deck_identity_owners WHERE owner_identity = ?1)",
          {owner}));
  return exists != 0;
}

}  // namespace feruna
