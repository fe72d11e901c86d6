// The account page's sign-ins in the persistent store: a cookie digest, its owner and expiry.

#include "base/result.h"
#include "sync/sqlite/sqlite_simple_statements.h"
#include "sync/sqlite/sqlite_sync_store.h"
#include "sync/store_input.h"

namespace feruna {

Result<Unit, SyncStoreError> SqliteSyncStore::open_account_page(const std::string& cookie_digest,
                                                                const std::string& owner_identity) {
  // The purge runs before each insert, so expired sign-ins are cleared only when a new one opens,
  // not on a timer.
  FERUNA_TRY(auto owner, require_store_line("owner_identity", owner_identity));
  const int64_t now = clock_();
  FERUNA_TRY(auto db, connection());
  FERUNA_TRY(auto purge,
             db.prepare("DELETE FROM account_page_sessions WHERE expires_at_unix_seconds <= ?1"));
  FERUNA_RETURN_IF_ERROR(purge.bind(1, now).run());
  FERUNA_TRY(auto insert,
             db.prepare("INSERT INTO account_page_sessions (cookie_digest, "
                        "owner_identity, expires_at_unix_seconds) VALUES (?1, ?2, ?3)"));
  return insert.bind(1, cookie_digest)
      .bind(2, owner)
      .bind(3, now + kAccountPageLifetimeSeconds)
      .run();
}

Result<std::optional<std::string>, SyncStoreError> SqliteSyncStore::account_page_owner(
    const std::string& cookie_digest) {
  FERUNA_TRY(auto db, connection());
  // The statement is kept on the connection and reset when `select` goes out of scope, which
  // happens only after the owner text has been copied out below.
  FERUNA_TRY(auto select,
             db.prepare_kept("SELECT owner_identity FROM account_page_sessions "
                             "WHERE cookie_digest = ?1 AND expires_at_unix_seconds > ?2"));
  FERUNA_TRY(auto row, select.bind(1, cookie_digest).bind(2, clock_()).step());
  // An unknown digest and an expired one both come back as an empty optional.
  if (!row) return std::optional<std::string>();
  return std::optional<std::string>(select.text(0));
}

Result<Unit, SyncStoreError> SqliteSyncStore::close_account_page(const std::string& cookie_digest) {
  FERUNA_TRY(auto db, connection());
  // The row is removed whatever its expiry.
  return run_statement(db, "DELETE FROM account_page_sessions WHERE cookie_digest = ?1",
                       {cookie_digest});
}

}  // namespace feruna
