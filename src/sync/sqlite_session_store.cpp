// Sessions and the account-existence test of the persistent store. Bearer tokens are stored
// only as their digest, so a copy of the database does not hand out working credentials.

#include "sync/auth_token.h"
#include "sync/sqlite_simple_statements.h"
#include "sync/sqlite_sync_store.h"

namespace feruna {

// Draws a fresh bearer token and stores only its token_digest, with the owner and the clock's
// time, so the raw token exists only in the returned CreatedSession. The token is drawn before the
// owner line is checked, so a token failure is reported ahead of a bad owner.
Result<CreatedSession, SyncStoreError> SqliteSyncStore::create_session(
    const std::string& owner_identity) {
  auto token = new_bearer_token();
  if (!token) return make_err(SyncStoreError::auth(std::move(token).error()));
  auto owner = require_auth_line("owner_identity", owner_identity);
  if (!owner) return make_err(SyncStoreError::auth(std::move(owner).error()));
  // The clock is read before the database is opened, so created_at_unix_seconds is the time of the
  // request rather than the time open_store returned.
  const int64_t now = clock_();
  auto db = open_store();
  if (!db) return make_err(std::move(db).error());
  auto insert = db.value().prepare(
      "INSERT INTO auth_sessions (bearer_token, owner_identity, created_at_unix_seconds) "
      "VALUES (?1, ?2, ?3)");
  if (!insert) return make_err(std::move(insert).error());
  const std::string digest = token_digest(token.value());
  auto inserted = insert.value()
                      .bind(1, std::string_view(digest))
                      .bind(2, std::string_view(owner.value()))
                      .bind(3, now)
                      .run();
  if (!inserted) return make_err(std::move(inserted).error());
  return CreatedSession{std::move(token).value(), std::move(owner).value()};
}

// The presented token is hashed the same way create_session hashed it, so only the exact raw token
// matches; an unknown or revoked token gives an empty optional, not an error.
Result<std::optional<std::string>, SyncStoreError> SqliteSyncStore::lookup_session(
    const std::string& bearer_token) {
  auto db = open_store();
  if (!db) return make_err(std::move(db).error());
  return select_text(db.value(), "SELECT owner_identity FROM auth_sessions WHERE bearer_token = ?1",
                     {token_digest(bearer_token)});
}

// True only when a row was removed; an unknown or already revoked token gives false, so revoking
// twice is not an error.
Result<bool, SyncStoreError> SqliteSyncStore::revoke_session(const std::string& bearer_token) {
  auto db = open_store();
  if (!db) return make_err(std::move(db).error());
  auto removed =
      run_counting_changes(db.value(), "DELETE FROM auth_sessions WHERE bearer_token = ?1",
                           {token_digest(bearer_token)});
  if (!removed) return make_err(std::move(removed).error());
  return removed.value() > 0;
}

// Deletes by the owner text as given and returns how many sessions went, 0 for an owner with none.
Result<uint64_t, SyncStoreError> SqliteSyncStore::revoke_owner_sessions(
    const std::string& owner_identity) {
  auto db = open_store();
  if (!db) return make_err(std::move(db).error());
  return run_counting_changes(db.value(), "DELETE FROM auth_sessions WHERE owner_identity = ?1",
                              {owner_identity});
}

// An owner exists while any of four tables names them. delete_account removes or nulls every one
// of these rows (deck_identity_owners keeps the row with owner NULL), so a deleted owner reports
// false.
Result<bool, SyncStoreError> SqliteSyncStore::account_exists(const std::string& owner_identity) {
  auto owner = require_auth_line("owner_identity", owner_identity);
  if (!owner) return make_err(SyncStoreError::auth(std::move(owner).error()));
  auto db = open_store();
  if (!db) return make_err(std::move(db).error());
  auto exists = select_count(
      db.value(),
      "SELECT EXISTS(SELECT 1 FROM account_privacy_acceptances WHERE owner_identity = ?1) "
      "OR EXISTS(SELECT 1 FROM decks WHERE owner_identity = ?1) "
      "OR EXISTS(SELECT 1 FROM auth_sessions WHERE owner_identity = ?1) "
      "OR EXISTS(SELECT 1 FROM deck_identity_owners WHERE owner_identity = ?1)",
      {owner.value()});
  if (!exists) return make_err(std::move(exists).error());
  // The OR of EXISTS terms yields 0 or 1.
  return exists.value() != 0;
}

}  // namespace feruna
