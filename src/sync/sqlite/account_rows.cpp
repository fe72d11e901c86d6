// Bearer tokens are stored only as their digest, so a copy of the database does not hand out
// working credentials.

#include "sync/sqlite/account_rows.h"

#include "sync/account_deletion_sql.h"
#include "sync/model/auth_token.h"
#include "sync/model/deck_uuid.h"
#include "sync/sqlite/collected_rows.h"
#include "sync/sqlite/sqlite_simple_statements.h"
#include "sync/store_input.h"

namespace feruna {

// The owner is validated before the query. The one parameter ?1 is reused by all four EXISTS
// subqueries. The OR of the EXISTS results is 0 or 1, and the return value converts it to bool.
Result<bool, SyncStoreError> sqlite_account_exists(SqliteConnection& db,
                                                   const std::string& owner_identity) {
  FERUNA_TRY(auto owner, require_store_line("owner_identity", owner_identity));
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

Result<CreatedSession, SyncStoreError> insert_sqlite_session(
    SqliteConnection& db, const std::string& owner_identity,
    const std::optional<std::string>& device_name, int64_t now) {
  FERUNA_TRY_MAP(auto token, new_bearer_token(), SyncStoreError::auth);
  FERUNA_TRY(auto owner, require_store_line("owner_identity", owner_identity));
  // ?3 fills both time columns, so a new session's creation and last use are the same `now`.
  FERUNA_TRY(
      auto insert,
      db.prepare(
          "INSERT INTO auth_sessions (bearer_token, owner_identity, created_at_unix_seconds, "
          "device_name, last_used_at_unix_seconds) VALUES (?1, ?2, ?3, ?4, ?3)"));
  // Only this digest reaches the database; the plain token goes back to the caller in
  // CreatedSession.
  const std::string digest = token_digest(token);
  FERUNA_RETURN_IF_ERROR(insert.bind(1, std::string_view(digest))
                             .bind(2, std::string_view(owner))
                             .bind(3, now)
                             .bind(4, device_name)
                             .run());
  // The returned owner is the validated form from `require_store_line`, not the raw argument.
  return CreatedSession{std::move(token), std::move(owner)};
}

Result<std::vector<SessionSummary>, SyncStoreError> select_sqlite_owner_sessions(
    SqliteConnection& db, const std::string& owner_identity) {
  // COALESCE reports the creation time as the last use when no use is recorded. Equal creation
  // times are ordered by digest, so the list order is stable.
  FERUNA_TRY(auto select, db.prepare("SELECT bearer_token, device_name, created_at_unix_seconds, "
                                     "COALESCE(last_used_at_unix_seconds, created_at_unix_seconds) "
                                     "FROM auth_sessions WHERE owner_identity = ?1 "
                                     "ORDER BY created_at_unix_seconds, bearer_token"));
  select.bind(1, owner_identity);
  return collect_rows(select, [](const SqliteStatement& row) {
    // The public id is computed from the stored digest column, since the plain token is not
    // stored.
    return SessionSummary{session_public_id(row.text(0)), row.optional_text(1), row.integer(2),
                          row.integer(3)};
  });
}

Result<std::vector<PrivacyAcceptance>, SyncStoreError> select_sqlite_privacy_acceptances(
    SqliteConnection& db, const std::string& owner_identity) {
  FERUNA_TRY(auto select, db.prepare("SELECT notice_version, notice_hash, lawful_basis, "
                                     "accepted_at_unix_seconds FROM account_privacy_acceptances "
                                     "WHERE owner_identity = ?1 ORDER BY accepted_at_unix_seconds, "
                                     "notice_version, notice_hash"));
  select.bind(1, owner_identity);
  // The lambda captures `owner_identity` by reference to fill each acceptance; it lives for the
  // whole `collect_rows` call.
  return collect_rows(select, [&](const SqliteStatement& row) {
    return PrivacyAcceptance{owner_identity, row.text(0),    row.text(1),
                             row.text(2),    row.integer(3), ""};
  });
}

Result<uint64_t, SyncStoreError> delete_sqlite_owner_sessions(SqliteConnection& db,
                                                              const std::string& owner_identity) {
  // Returns the number of rows the DELETE changed, which is 0 when the owner has no sessions.
  return run_counting_changes(db, "DELETE FROM auth_sessions WHERE owner_identity = ?1",
                              {owner_identity});
}

Result<std::vector<std::string>, SyncStoreError> owner_deck_uuids(SqliteConnection& db,
                                                                  const std::string& owner) {
  FERUNA_TRY(
      auto select,
      db.prepare("SELECT deck_uuid FROM decks WHERE owner_identity = ?1 ORDER BY deck_uuid"));
  select.bind(1, std::string_view(owner));
  std::vector<std::string> uuids;
  while (true) {
    FERUNA_TRY(auto row, select.step());
    // The end of the rows ends the loop normally; the vector is returned in UUID order.
    if (!row) return uuids;
    const std::string stored = select.text(0);
    auto uuid = parse_deck_uuid(stored);
    // A single stored value that does not parse fails the whole listing, so a deletion never
    // proceeds with a partial list.
    if (!uuid) {
      return make_err(SyncStoreError::invalid_metadata(
          "invalid stored deck UUID during account deletion: " + stored));
    }
    uuids.push_back(std::move(uuid).value());
  }
}

Result<AccountDeletion, SyncStoreError> delete_owner_rows(SqliteConnection& db,
                                                          const std::string& owner) {
  AccountDeletion deletion;
  // A function-local static, built once on the first call with '?' as the placeholder character;
  // C++ makes that first initialisation thread-safe.
  static const AccountDeletionSql kSql = account_deletion_sql('?');
  FERUNA_TRY(auto decks, run_counting_changes(db, kSql.delete_decks, {owner}));
  deletion.deleted_decks = decks;
  FERUNA_TRY(auto sessions, run_counting_changes(db, kSql.delete_sessions, {owner}));
  deletion.deleted_sessions = sessions;
  // These statements run in the order `account_deletion_sql` gives them, and their changes are not
  // counted. A failure returns at once, leaving the earlier deletions for the caller's transaction
  // to undo.
  for (const std::string& sql : kSql.remaining) {
    FERUNA_RETURN_IF_ERROR(run_statement(db, sql, {owner}));
  }
  return deletion;
}

}  // namespace feruna
