// Sessions, account existence and account deletion of the PostgreSQL store. Bearer tokens
// are stored only as their digest, so a copy of the database hands out no credentials.

#include "base/result.h"
#include "sync/account_deletion_sql.h"
#include "sync/model/auth_token.h"
#include "sync/model/deck_uuid.h"
#include "sync/postgres/pg_session_use.h"
#include "sync/postgres/pg_transaction.h"
#include "sync/postgres/postgres_sync_store.h"
#include "sync/store_input.h"

namespace feruna {
namespace {

// Runs inside the deletion transaction before any row goes; a single stored UUID that does not
// parse refuses the whole deletion, which is rolled back, and the error names the bad value.
Result<Unit, SyncStoreError> check_owner_deck_uuids(PgConnection& db, const std::string& owner) {
  FERUNA_TRY(auto found, db.exec("SELECT deck_uuid FROM decks WHERE owner_identity = $1 "
                                 "ORDER BY deck_uuid",
                                 {owner}));
  for (int row = 0; row < found.rows(); ++row) {
    if (!parse_deck_uuid(found.raw(row, 0))) {
      return make_err(SyncStoreError::invalid_metadata(
          "invalid stored deck UUID during account deletion: " + found.text(row, 0)));
    }
  }
  return Unit{};
}

// The statements of the deletion, in this order; the first two counts are the result.
Result<AccountDeletion, SyncStoreError> delete_pg_owner_rows(PgConnection& db,
                                                             const std::string& owner) {
  AccountDeletion deletion;
  // Built once, on first use, with '$' placeholders; each statement takes the owner as its only
  // parameter.
  static const AccountDeletionSql kSql = account_deletion_sql('$');
  // The bundles go with their deck rows (ON DELETE CASCADE).
  FERUNA_TRY(auto decks, db.exec(kSql.delete_decks, {owner}));
  deletion.deleted_decks = decks.affected_rows();
  FERUNA_TRY(auto sessions, db.exec(kSql.delete_sessions, {owner}));
  deletion.deleted_sessions = sessions.affected_rows();
  // The row counts of the remaining statements are not reported.
  for (const std::string& sql : kSql.remaining) {
    FERUNA_RETURN_IF_ERROR(db.exec(sql, {owner}));
  }
  return deletion;
}

}  // namespace

Result<CreatedSession, SyncStoreError> PostgresSyncStore::create_session(
    const std::string& owner_identity, const std::optional<std::string>& device_name) {
  // The token is made before the owner is checked or a connection is taken; a failure to make one
  // is reported as an auth error.
  FERUNA_TRY_MAP(auto token, new_bearer_token(), SyncStoreError::auth);
  FERUNA_TRY(auto owner, require_store_line("owner_identity", owner_identity));
  const int64_t now = clock_();
  FERUNA_TRY(auto db, pool_.acquire());
  // The digest is stored in place of the token, and $3 fills both the creation time and the
  // last-used time, so a new session starts as used at creation; the plain token goes only to the
  // caller.
  FERUNA_RETURN_IF_ERROR(
      db->exec("INSERT INTO auth_sessions (bearer_token, owner_identity, "
               "created_at_unix_seconds, device_name, last_used_at_unix_seconds) "
               "VALUES ($1, $2, $3, $4, $3)",
               {token_digest(token), owner, now, device_name}));
  return CreatedSession{std::move(token), std::move(owner)};
}

Result<std::optional<std::string>, SyncStoreError> PostgresSyncStore::lookup_session(
    const std::string& bearer_token) {
  const std::string digest = token_digest(bearer_token);
  FERUNA_TRY(auto db, pool_.acquire());
  FERUNA_TRY(auto found, db->exec("SELECT owner_identity, last_used_at_unix_seconds "
                                  "FROM auth_sessions WHERE bearer_token = $1",
                                  {digest}));
  if (found.rows() == 0) return std::optional<std::string>();
  // The stored last-used time and the current clock go to record_pg_session_use on the same
  // connection before the owner is returned.
  record_pg_session_use(*db, digest, found.optional_integer(0, 1), clock_());
  return std::optional<std::string>(found.text(0, 0));
}

Result<bool, SyncStoreError> PostgresSyncStore::revoke_session(const std::string& bearer_token) {
  FERUNA_TRY(auto db, pool_.acquire());
  FERUNA_TRY(auto removed, db->exec("DELETE FROM auth_sessions WHERE bearer_token = $1",
                                    {token_digest(bearer_token)}));
  // True only when a row with this token's digest was removed; an unknown token gives false.
  return removed.affected_rows() > 0;
}

Result<uint64_t, SyncStoreError> PostgresSyncStore::revoke_owner_sessions(
    const std::string& owner_identity) {
  FERUNA_TRY(auto db, pool_.acquire());
  FERUNA_TRY(auto removed,
             db->exec("DELETE FROM auth_sessions WHERE owner_identity = $1", {owner_identity}));
  return removed.affected_rows();
}

Result<bool, SyncStoreError> PostgresSyncStore::account_exists(const std::string& owner_identity) {
  FERUNA_TRY(auto owner, require_store_line("owner_identity", owner_identity));
  FERUNA_TRY(auto db, pool_.acquire());
  // An owner counts as existing while any of four tables, UUID reservations included, still names
  // it.
  FERUNA_TRY(
      auto exists,
      db->exec("SELECT EXISTS(SELECT 1 FROM account_privacy_acceptances WHERE owner_identity = $1) "
               "OR EXISTS(SELECT 1 FROM decks WHERE owner_identity = $1) "
               "OR EXISTS(SELECT 1 FROM auth_sessions WHERE owner_identity = $1) "
               "OR EXISTS(SELECT 1 FROM deck_identity_owners WHERE owner_identity = $1)",
               {owner}));
  // PostgreSQL sends a boolean in text form as "t" or "f".
  return exists.raw(0, 0) == "t";
}

Result<AccountDeletion, SyncStoreError> PostgresSyncStore::delete_account(
    const std::string& owner_identity) {
  FERUNA_TRY(auto owner, require_store_line("owner_identity", owner_identity));
  FERUNA_TRY(auto db, pool_.acquire());
  return pg_transaction<AccountDeletion>(
      *db, "BEGIN", [&](PgConnection& tx) -> Result<AccountDeletion, SyncStoreError> {
        // The owner lock keeps the owner's own uploads out until the deletion commits.
        FERUNA_RETURN_IF_ERROR(lock_for_transaction(tx, PgLockSpace::Owner, owner));
        // The counts are returned only when COMMIT succeeds; any failing step rolls every delete
        // back.
        FERUNA_RETURN_IF_ERROR(check_owner_deck_uuids(tx, owner));
        return delete_pg_owner_rows(tx, owner);
      });
}

}  // namespace feruna
